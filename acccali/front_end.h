// Front end of every update: the deferred reset, the adaptive low-pass
// filters, the 20-sample window with its running sums, the window statistics
// and the stillness gate.
#pragma once

#include <math.h>
#include <stdint.h>

#include "acccali/float_threshold.h"
#include "acccali/state.h"

namespace acccali {

// Process-start values; a fresh process finds the record like this.
constexpr AccCaliState ProcessStartState(void) {
    AccCaliState s{};
    s.default_face_up = 1;
    s.use_default_face = true;
    s.cali_banner_pending = true;
    return s;
}

// Deferred reset: everything to 0 except the fields a reset keeps.
inline void ResetState(AccCaliState &s) {
    const int32_t default_face_up = s.default_face_up;
    const bool cali_banner_pending = s.cali_banner_pending;
    const bool seeded_from_default = s.seeded_from_default;
    s = AccCaliState{};
    s.default_face_up = default_face_up;
    s.cali_banner_pending = cali_banner_pending;
    s.seeded_from_default = seeded_from_default;
    s.use_default_face = false;
    s.win_sums_valid = true;  // an all-zero window and all-zero sums agree
}

// One axis of the adaptive low-pass filter: three calls per sample.
inline __attribute__((always_inline)) void FilterAxis(float v, float *filt, float *dev,
                                                      float *absdev) {
    const float d = v - *filt;
    const double dev_old = D(*dev) * 0.99;
    const double dev_new = D(d) * 0.01;
    *dev = F(dev_old + dev_new);
    const double abs_old = D(*absdev) * 0.99;
    const double abs_new = fabs(D(d)) * 0.01;  // the same as D(|d|), one widening fewer
    *absdev = F(abs_old + abs_new);

    float alpha;
    // |absdev| < 0.0001. absdev is an average of absolute values from 0, so
    // it is never below 0 (it may be NaN, which fails both forms).
    if (*absdev < kAbsDevFloorF) {
        alpha = 0.5f;
    } else {
        alpha = fabsf(*dev / *absdev);
    }
    const float keep = (1.0f - alpha) * *filt;
    const float take = alpha * v;
    *filt = keep + take;
}

// Largest of three; a NaN among them leaves 0. Each one that is at least as
// large as both others is taken in turn, a, b, c, so the last such wins:
// tested from c down, the first one found is the result.
inline float MaxOfThree(float a, float b, float c) {
    if (c >= a && c >= b) {
        return c;
    }
    if (b >= a && b >= c) {
        return b;
    }
    if (a >= b && a >= c) {
        return a;
    }
    return 0.0f;
}

// Mean of exactly 20 values, summed in index order in float.
inline float WindowMean(const float (&win)[kAccWindowSize]) {
    float sum = 0.0f;
    for (int i = 0; i < kAccWindowSize; ++i) {
        sum += win[i];
    }
    return sum / 20.0f;
}

// Sample variance (divisor 19) of exactly 20 values: the squares summed in
// index order, then (m x 20) x m taken off, each product rounded. A window of
// equal values may give a tiny negative value; nothing clamps it.
inline float WindowVariance(const float (&win)[kAccWindowSize]) {
    float sq = 0.0f;
    for (int i = 0; i < kAccWindowSize; ++i) {
        const float v2 = win[i] * win[i];
        sq += v2;
    }
    const float m = WindowMean(win);
    const float m20 = m * 20.0f;
    const float m20m = m20 * m;
    return (sq - m20m) / 19.0f;
}

// WindowVariance's last step, lane by lane, from the window's mean (sum / 20)
// and its sum of squares.
inline AccVec4 VarianceFrom(AccVec4 mean, AccVec4 sq) {
    const AccVec4 m20 = mean * 20.0f;
    const AccVec4 m20m = m20 * mean;
    return (sq - m20m) / 19.0f;
}

// Rebuilds the window's running sums from the window itself, adding in index
// order from 0 as WindowMean and WindowVariance do.
inline void RebuildWindowSums(AccCaliState &s) {
    s.win_pre[0] = AccVecPair{};
    for (int j = 0; j < kAccWindowSize; ++j) {
        const AccVec4 v = {s.win_x[j], s.win_y[j], s.win_z[j], 0.0f};
        s.win_slot[j] = AccVecPair{v, v * v};
        s.win_pre[j + 1].sum = s.win_pre[j].sum + v;
        s.win_pre[j + 1].sq = s.win_pre[j].sq + s.win_slot[j].sq;
    }
    s.win_sums_valid = true;
}

// In-order sums of the window (lanes x, y, z), of the values and of their
// squares.
typedef AccVecPair WindowSums;

// Stores the sample in slot k and extends the running sums by it: slots 0..k-1
// were rewritten in this window cycle, so win_pre[k] is their exact sum.
// Returns the sums over slots 0..k.
inline WindowSums StoreSample(AccCaliState &s, int32_t k, const AccSample &in) {
    s.win_x[k] = in.x;
    s.win_y[k] = in.y;
    s.win_z[k] = in.z;
    const AccVec4 v = {in.x, in.y, in.z, 0.0f};
    const AccVec4 q = v * v;
    s.win_slot[k] = AccVecPair{v, q};
    const WindowSums w = {s.win_pre[k].sum + v, s.win_pre[k].sq + q};
    s.win_pre[k + 1] = w;
    return w;
}

// The sums over slots 0..from-1 continued over slots from..19, one addition
// per slot and lane in index order: the same additions as a sum from 0 over
// all 20 slots, without the ones already made. Unrolled (a jump into a
// straight run of additions): the cost is two vector additions per slot left.
inline __attribute__((always_inline)) WindowSums SumsFrom(const AccCaliState &s, int32_t from,
                                                          WindowSums w) {
#define ZCAL_ADD_SLOT(j)            \
    case j:                         \
        w.sum += s.win_slot[j].sum; \
        w.sq += s.win_slot[j].sq;   \
        [[fallthrough]]
    switch (from) {
        ZCAL_ADD_SLOT(0);
        ZCAL_ADD_SLOT(1);
        ZCAL_ADD_SLOT(2);
        ZCAL_ADD_SLOT(3);
        ZCAL_ADD_SLOT(4);
        ZCAL_ADD_SLOT(5);
        ZCAL_ADD_SLOT(6);
        ZCAL_ADD_SLOT(7);
        ZCAL_ADD_SLOT(8);
        ZCAL_ADD_SLOT(9);
        ZCAL_ADD_SLOT(10);
        ZCAL_ADD_SLOT(11);
        ZCAL_ADD_SLOT(12);
        ZCAL_ADD_SLOT(13);
        ZCAL_ADD_SLOT(14);
        ZCAL_ADD_SLOT(15);
        ZCAL_ADD_SLOT(16);
        ZCAL_ADD_SLOT(17);
        ZCAL_ADD_SLOT(18);
        ZCAL_ADD_SLOT(19);
        default:
            break;
    }
#undef ZCAL_ADD_SLOT
    return w;
}

// Clears the long still window's accumulation; its extreme points stay, the
// next point sets them again.
inline void ClearLongWindow(AccCaliState &s) {
    s.acc_count = 0;
    s.sum_x = 0.0f;
    s.sum_y = 0.0f;
    s.sum_z = 0.0f;
    s.sum_xx = 0.0f;
    s.sum_yy = 0.0f;
    s.sum_zz = 0.0f;
    s.pair_found = false;
}

// The front end of one update, after the deferred reset: filters the sample,
// stores it in the window and, once the window is full, fills c->mean with
// the window means and c->var_x, var_y, var_z, var_max with its variances,
// and counts the still evaluations. Returns false while the window has not
// filled since the reset (the call ends in the not-still output).
inline __attribute__((always_inline)) bool FrontEnd(AccCaliState &s, const AccSample &in,
                                                    AccCaliCall *c) {
    FilterAxis(in.x, &s.filt_x, &s.dev_x, &s.absdev_x);
    FilterAxis(in.y, &s.filt_y, &s.dev_y, &s.absdev_y);
    FilterAxis(in.z, &s.filt_z, &s.dev_z, &s.absdev_z);

    // Once full, every 21st call stores nothing: the ring restarts at slot 0.
    // |from| is the first slot that the running sums |w| do not cover yet.
    int32_t from;
    WindowSums w;
    if (s.win_count <= kAccWindowSize - 1) {
        w = StoreSample(s, s.win_count, in);
        s.win_count += 1;
        from = s.win_count;
        if (s.win_count == kAccWindowSize) {
            s.win_full = true;
        }
    } else {
        s.win_count = 0;
        from = kAccWindowSize;
        w = s.win_pre[kAccWindowSize];
    }
    if (!s.win_sums_valid) {
        RebuildWindowSums(s);
        from = kAccWindowSize;
        w = s.win_pre[kAccWindowSize];
    }

    if (!s.win_full) {
        return false;
    }

    // WindowMean and WindowVariance of the three windows, from the sums.
    w = SumsFrom(s, from, w);
    const AccVec4 means = w.sum / 20.0f;
    const AccVec4 var = VarianceFrom(means, w.sq);
    c->mean = AccPoint{means[0], means[1], means[2]};
    c->var_x = var[0];
    c->var_y = var[1];
    c->var_z = var[2];
    c->var_max = MaxOfThree(c->var_x, c->var_y, c->var_z);

    if (c->var_max < kStillVarianceF) {  // var_max <= 0.02
        if (s.still_count < kAccStillCalls) {
            s.still_count += 1;
        }
    } else {
        s.still_count = 0;
        ClearLongWindow(s);
    }
    return true;
}

}  // namespace acccali
