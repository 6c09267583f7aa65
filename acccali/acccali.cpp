// The Z-offset calibration engine.
//
// Numerics are bit-exact by design: state and samples are floats; decimal
// constants are doubles and any arithmetic touching one is done in double and
// narrowed where stored; products are rounded before they are added; square
// roots are the double sqrt narrowed to float. Every conversion below is
// written out so that the type of each operation is visible.
#include <float.h>
#include <math.h>
#include <string.h>

#include "acccali/acccali.h"
#include "acccali/acccali_internal.h"
#include "platform/platform.h"

static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must not use excess precision");
// GCC's straight-line vectoriser packs scattered float operations into
// vectors with shuffles that cost more instructions than they save here (the
// window sums are vectorised by hand). The arithmetic is the same either way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

namespace {

// Process-start values; a fresh process finds the record like this.
constexpr AccCaliState ProcessStartState(void) {
    AccCaliState s{};
    s.default_face_up = 1;
    s.use_default_face = 1;
    s.cali_banner_pending = 1;
    return s;
}

}  // namespace

// Constant-initialised: valid before any other start-up code runs.
AccCaliState g_acc_cali = ProcessStartState();
AccCaliCallValues g_acc_call = {};

namespace {

// Stillness gate on the largest window variance.
constexpr double kStillVariance = 0.02;

// Output blend between tilt estimate (below L) and raw minus offset (from H).
constexpr double kBlendLow = 0.0024;
constexpr double kBlendHigh = 0.005600000000000001;
constexpr double kBlendSpan = kBlendHigh - kBlendLow;

constexpr double kSqrt03 = 0.5477225575051661;
constexpr double kSqrt015 = 0.3872983346207417;

inline double D(float f) {
    return static_cast<double>(f);
}
inline float F(double d) {
    return static_cast<float>(d);
}
inline float SqrtF(double d) {
    return static_cast<float>(sqrt(d));
}

// The float just above the double d, for d > 0 that no float equals. For
// every float x (NaN included, which fails both sides), comparing x widened
// to double with d gives the same answer as comparing x itself with this
// float: D(x) < d and D(x) <= d both mean x < FloatAbove(d), D(x) > d and
// D(x) >= d both mean x >= FloatAbove(d). So the hot comparisons are made in
// float, without widening, and decide exactly as the double ones.
constexpr float FloatAbove(double d) {
    const float f = static_cast<float>(d);
    if (static_cast<double>(f) > d) {
        return f;
    }
    double p = 1.0;  // the power of two at or below f
    while (p > static_cast<double>(f)) {
        p /= 2.0;
    }
    while (p * 2.0 <= static_cast<double>(f)) {
        p *= 2.0;
    }
    return static_cast<float>(static_cast<double>(f) + p / 8388608.0);  // one unit up
}

// The float just below a positive normal float f.
constexpr float FloatBelow(float f) {
    double p = 1.0;  // the power of two at or below f
    while (p > static_cast<double>(f)) {
        p /= 2.0;
    }
    while (p * 2.0 <= static_cast<double>(f)) {
        p *= 2.0;
    }
    const double step = static_cast<double>(f) == p ? p / 16777216.0 : p / 8388608.0;
    return static_cast<float>(static_cast<double>(f) - step);
}

// True when |up| is the float just above d: d lies strictly between it and
// the float below it.
constexpr bool IsFloatAbove(float up, double d) {
    return static_cast<double>(up) > d && static_cast<double>(FloatBelow(up)) < d;
}

constexpr float kAbsDevFloor = FloatAbove(0.0001);
constexpr float kStillVarianceF = FloatAbove(kStillVariance);
constexpr float kSameOrientationF = FloatAbove(0.2);
constexpr float kJumpF = FloatAbove(2.4);
constexpr float kPairGapF = FloatAbove(0.2);
constexpr float kBlendLowF = FloatAbove(kBlendLow);
constexpr float kBlendHighF = FloatAbove(kBlendHigh);
constexpr float kClampVarianceF = FloatAbove(0.001);
constexpr float kClampLowF = FloatAbove(0.6);
constexpr float kClampHighF = FloatAbove(1.4);
constexpr float kTiltLowF = FloatAbove(0.15);
constexpr float kTiltHighF = FloatAbove(0.3);
static_assert(IsFloatAbove(kAbsDevFloor, 0.0001) && IsFloatAbove(kStillVarianceF, kStillVariance) &&
                  IsFloatAbove(kSameOrientationF, 0.2) && IsFloatAbove(kJumpF, 2.4) &&
                  IsFloatAbove(kPairGapF, 0.2) && IsFloatAbove(kBlendLowF, kBlendLow) &&
                  IsFloatAbove(kBlendHighF, kBlendHigh) && IsFloatAbove(kClampVarianceF, 0.001) &&
                  IsFloatAbove(kClampLowF, 0.6) && IsFloatAbove(kClampHighF, 1.4) &&
                  IsFloatAbove(kTiltLowF, 0.15) && IsFloatAbove(kTiltHighF, 0.3),
              "a float threshold is not the float just above its double");

// Deferred reset: everything to 0 except the fields a reset keeps.
void ResetState(void) {
    AccCaliState &s = g_acc_cali;
    const int32_t default_face_up = s.default_face_up;
    const int32_t cali_banner_pending = s.cali_banner_pending;
    const int32_t seeded_from_default = s.seeded_from_default;
    s = AccCaliState{};
    s.default_face_up = default_face_up;
    s.cali_banner_pending = cali_banner_pending;
    s.seeded_from_default = seeded_from_default;
    s.use_default_face = 0;
    s.win_sums_valid = 1;  // an all-zero window and all-zero sums agree
}

// One axis of the adaptive low-pass filter. Inlined: three calls per sample.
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
    if (*absdev < kAbsDevFloor) {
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

void ClearLongWindow(void) {
    AccCaliState &s = g_acc_cali;
    s.acc_count = 0;
    s.sum_x = 0.0f;
    s.sum_y = 0.0f;
    s.sum_z = 0.0f;
    s.sum_xx = 0.0f;
    s.sum_yy = 0.0f;
    s.sum_zz = 0.0f;
    s.pair_found = 0;
}

// Rebuilds the window's derived sums from the window itself, adding in index
// order from 0 as WindowMean and WindowVariance do.
void RebuildWindowSums(void) {
    AccCaliState &s = g_acc_cali;
    s.win_pre[0] = AccVecPair{};
    for (int j = 0; j < kAccWindowSize; ++j) {
        const AccVec4 v = {s.win_x[j], s.win_y[j], s.win_z[j], 0.0f};
        s.win_slot[j] = AccVecPair{v, v * v};
        s.win_pre[j + 1].sum = s.win_pre[j].sum + v;
        s.win_pre[j + 1].sq = s.win_pre[j].sq + s.win_slot[j].sq;
    }
    s.win_sums_valid = 1;
}

// In-order sums of the window (lanes x, y, z), of the values and of their
// squares.
typedef AccVecPair WindowSums;

// Stores the sample in slot k and extends the running sums by it: slots 0..k-1
// were rewritten in this window cycle, so win_pre[k] is their exact sum.
// Returns the sums over slots 0..k.
inline WindowSums StoreSample(int32_t k, const AccSample &in) {
    AccCaliState &s = g_acc_cali;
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
inline WindowSums SumsFrom(int32_t from, WindowSums w) {
    const AccCaliState &s = g_acc_cali;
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

// WindowVariance's last step, lane by lane, from the window's mean (sum / 20)
// and its sum of squares.
inline AccVec4 VarianceFrom(AccVec4 mean, AccVec4 sq) {
    const AccVec4 m20 = mean * 20.0f;
    const AccVec4 m20m = m20 * mean;
    return (sq - m20m) / 19.0f;
}

void HistoryAppend(void) {
    AccCaliState &s = g_acc_cali;
    if (s.hist_count <= kAccHistorySize - 1) {
        s.offset_hist[s.hist_count] = s.offset_z;
        s.hist_count += 1;
    }
}

// The Z share of gravity signed by the face (0 counts as up).
float GzFace(void) {
    const float root = SqrtF(D(g_acc_call.gz2));
    return g_acc_cali.face_sign == -1 ? -root : root;
}

inline __attribute__((always_inline)) void FaceSignRefresh(void) {
    AccCaliState &s = g_acc_cali;
    const float d = s.filt_z - s.offset_z;
    if (d > 0.0f) {
        s.face_sign = 1;
    } else if (d < 0.0f) {
        s.face_sign = -1;
    }
}

// Closing steps of a still call that compared two points; returns the
// settled offset (0 unless the history settled or a seed is confirmed).
inline __attribute__((always_inline)) float EndStep(void) {
    AccCaliState &s = g_acc_cali;
    const AccCaliCallValues &c = g_acc_call;
    s.prev_mean_x = c.mean_x;
    s.prev_mean_y = c.mean_y;
    s.prev_mean_z = c.mean_z;

    float settled = 0.0f;
    if (s.hist_count >= kAccHistorySize) {
        settled = AccCaliTrimmedMean(s.offset_hist);
        s.hist_count = 0;
    }
    if (s.seeded_from_default == 1 && s.hist_count > 0) {
        s.seeded_from_default = 0;
        settled = s.offset_hist[0];
    }
    FaceSignRefresh();
    return settled;
}

// First still point after a reset or an orientation jump: record it and seed
// offset_z.
void FirstStillPath(void) {
    AccCaliState &s = g_acc_cali;
    const AccCaliCallValues &c = g_acc_call;
    s.prev_mean_x = c.mean_x;
    s.prev_mean_y = c.mean_y;
    s.prev_mean_z = c.mean_z;

    // With face_sign -1 (possible only after an orientation jump) the signed
    // Z share would point the seed at the opposite face, about 2 g off. Here
    // the face comes from default_face_up or from the sign of mean_z, so the
    // unsigned root is used: the point gives the same offset whatever face
    // the previous orientation had.
    const float gz_face = SqrtF(D(c.gz2));

    if (s.use_default_face == 1) {
        s.seeded_from_default = 1;
        // The default face is only a guess for a device that never told us
        // its face (no AOZ file restored). A point that clearly lies on the
        // other face wins: seeding it from the default would put the offset
        // about 2 g off and write back a Z of the wrong sign until the device
        // is turned over.
        const bool other_face = (s.default_face_up > 0 && c.mean_z < 0.0f) ||
                                (s.default_face_up < 0 && c.mean_z > 0.0f);
        if (other_face) {
            s.offset_z = c.mean_z < 0.0f ? c.mean_z + gz_face : c.mean_z - gz_face;
        } else {
            const float face_gz = static_cast<float>(s.default_face_up) * gz_face;
            s.offset_z = c.mean_z - face_gz;
        }
    } else if (fabs(D(s.filt_x)) < 0.3 && fabs(D(s.filt_y)) < 0.3 && D(c.var_x) < 0.02 &&
               D(c.var_y) < 0.02 && D(c.var_z) < 0.02) {
        if (c.mean_z < 0.0f) {
            s.offset_z = c.mean_z + gz_face;
        } else {
            s.offset_z = c.mean_z - gz_face;
        }
    } else {
        s.offset_z = 0.0f;
    }
    FaceSignRefresh();
}

void OrientationChange(void) {
    const AccCaliState &s = g_acc_cali;
    if (SolveZOffset(s.prev_mean_x, s.prev_mean_y, s.prev_mean_z, false)) {
        HistoryAppend();
    }
    ClearLongWindow();
}

// Same orientation as the previous still point: accumulate, look for a pair
// with an extreme point, and evaluate a full long window. May replace
// *var_max with the long-window variance.
inline __attribute__((always_inline)) void SameOrientation(float *var_max) {
    AccCaliState &s = g_acc_cali;
    const AccCaliCallValues &c = g_acc_call;

    s.acc_count += 1;
    if (s.acc_count == 1) {
        s.maxz_x = c.mean_x;
        s.maxz_y = c.mean_y;
        s.maxz_z = c.mean_z;
        s.minz_x = c.mean_x;
        s.minz_y = c.mean_y;
        s.minz_z = c.mean_z;
    }
    s.sum_x += c.mean_x;
    s.sum_y += c.mean_y;
    s.sum_z += c.mean_z;
    s.sum_xx += c.mean_x * c.mean_x;
    s.sum_yy += c.mean_y * c.mean_y;
    s.sum_zz += c.mean_z * c.mean_z;
    if (c.mean_z > s.maxz_z) {
        s.maxz_x = c.mean_x;
        s.maxz_y = c.mean_y;
        s.maxz_z = c.mean_z;
    }
    if (c.mean_z < s.minz_z) {
        s.minz_x = c.mean_x;
        s.minz_y = c.mean_y;
        s.minz_z = c.mean_z;
    }

    if (s.acc_count > 1) {
        const float above_min = c.mean_z - s.minz_z;
        const float below_max = s.maxz_z - c.mean_z;
        float other_x = 0.0f;
        float other_y = 0.0f;
        float other_z = 0.0f;
        bool pair = false;  // s.pair_found, 0 on entry as between calls
        if (above_min == 0.0f && below_max >= kPairGapF) {  // below_max > 0.2
            s.pair_found = 1;
            pair = true;
            other_x = s.maxz_x;
            other_y = s.maxz_y;
            other_z = s.maxz_z;
        } else if (below_max == 0.0f && above_min >= kPairGapF) {  // above_min > 0.2
            s.pair_found = 1;
            pair = true;
            other_x = s.minz_x;
            other_y = s.minz_y;
            other_z = s.minz_z;
        }
        if (pair) {
            ClearLongWindow();
            if (SolveZOffset(other_x, other_y, other_z, true)) {
                HistoryAppend();
            }
        }
    }

    if (s.acc_count >= kAccLongWindowPoints) {
        const float n = 1000.0f;
        const float nn1 = 999000.0f;
        const float long_var_x = (n * s.sum_xx - s.sum_x * s.sum_x) / nn1;
        const float long_var_y = (n * s.sum_yy - s.sum_y * s.sum_y) / nn1;
        const float long_var_z = (n * s.sum_zz - s.sum_z * s.sum_z) / nn1;
        const float long_var_max = MaxOfThree(long_var_x, long_var_y, long_var_z);
        *var_max = long_var_max;
        if (D(long_var_max) < 0.004) {
            s.offset_z = c.mean_z - GzFace();
            // A long stay may extend a history but never start one.
            if (s.hist_count >= 1 && s.hist_count <= kAccHistorySize - 1) {
                s.offset_hist[s.hist_count] = s.offset_z;
                s.hist_count += 1;
            }
        }
        ClearLongWindow();
    }
}

// The still stage (AccCaliStillStage), inlined into the update.
inline __attribute__((always_inline)) bool StillStage(float mean_x, float mean_y, float mean_z,
                                                      float *settled, float *var_max) {
    AccCaliState &s = g_acc_cali;
    AccCaliCallValues &c = g_acc_call;
    *settled = 0.0f;

    c.mean_x = mean_x;
    c.mean_y = mean_y;
    c.mean_z = mean_z;
    const float xx = c.mean_x * c.mean_x;
    const float yy = c.mean_y * c.mean_y;
    c.gz2 = (1.0f - xx) - yy;
    if (!(c.gz2 >= 0.0f)) {  // below 0, or not a number: both rare
        if (c.gz2 < 0.0f) {
            const float n = SqrtF(D(xx + yy));
            c.mean_x = F(D(c.mean_x / n) * 0.9999);
            c.mean_y = F(D(c.mean_y / n) * 0.9999);
            c.gz2 = 0.0f;
            ClearLongWindow();
        } else {
            return true;  // non-finite means: no still stage
        }
    }

    if (s.prev_mean_x == 0.0f && s.prev_mean_y == 0.0f && s.prev_mean_z == 0.0f) {
        FirstStillPath();
        return true;
    }

    const float dz = fabsf(c.mean_z - s.prev_mean_z);
    if (dz < kSameOrientationF) {  // dz <= 0.2
        SameOrientation(var_max);
    } else if (dz < kJumpF) {  // dz <= 2.4
        OrientationChange();
    } else {
        // Orientation jump: forget the previous point. A NaN distance (a
        // non-finite Z mean) fits none of the three ranges; it is taken as a
        // jump too, so that the next still call starts afresh instead of
        // pairing with a point that can never be compared.
        s.prev_mean_x = 0.0f;
        s.prev_mean_y = 0.0f;
        s.prev_mean_z = 0.0f;
        return false;
    }
    *settled = EndStep();
    return true;
}

}  // namespace

namespace {

// EstimateZFromTilt, inlined into the output composition.
inline __attribute__((always_inline)) float EstimateZ(float z, float u, float s) {
    const float af = fabsf(u);
    const double a = D(af);
    float m;
    // The usual case (a device lying near flat: a near 1) is tested first.
    if (!(af < kTiltHighF)) {  // a > 0.3, or not a number
        m = SqrtF(a);
    } else if (af < kTiltLowF) {  // a <= 0.15
        m = 2.0f * af;
    } else {  // 0.15 < a <= 0.3
        const double rise = (a - 0.15) * kSqrt03;
        const double fall = (0.3 - a) * 0.3;
        m = F((rise + fall) / 0.15);
    }
    if (!(s > 0.0f)) {
        m = -m;
    }

    // z truncated toward zero. Outside the int32 range (or NaN) the
    // conversion would be undefined; such a float is already whole (or NaN),
    // so it is its own truncation.
    double t;
    if (fabsf(z) < 2147483648.0f) {  // 2^31 is a float: no rounding
        t = static_cast<double>(static_cast<int32_t>(z));
    } else {
        t = D(z);
    }
    const float f = z - static_cast<float>(t);
    const float g = F((1.0 - D(z)) + t);
    const float pick = fabsf(f) > fabsf(g) ? g : f;
    const double frac = D(pick) * 0.05;
    return F(D(m) + frac);
}

// The smallest double S >= 0 whose root, narrowed to float, reaches |limit|.
// The narrowed root grows with S, so for every S (NaN included)
// F(sqrt(S)) < limit holds exactly when S < SquareReaching(limit): the
// plausibility test compares the squared magnitude and takes no root. Found
// by bisection over the bit patterns of non-negative doubles, which are
// ordered as the values.
double SquareReaching(float limit) {
    uint64_t lo = 0;  // 0.0: its root is below any limit used here
    uint64_t hi;      // 16.0: its root, 4, is above
    const double top = 16.0;
    memcpy(&hi, &top, sizeof hi);
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        double v;
        memcpy(&v, &mid, sizeof v);
        if (SqrtF(v) >= limit) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    double v;
    memcpy(&v, &hi, sizeof v);
    return v;
}

// Set before main: no call can run before them.
const double kClampLowSq = SquareReaching(kClampLowF);
const double kClampHighSq = SquareReaching(kClampHighF);

// Keeps only plausible readings while the device is very still.
// The magnitude is worked out only when the variance lets the clamp apply.
inline float Clamp(const AccSample &sample, float value, float var_max) {
    if (!(var_max < kClampVarianceF)) {  // var_max < 0.001
        return value;
    }
    const double yy = D(sample.y) * D(sample.y);
    const double xx = D(sample.x) * D(sample.x);
    const double vv = D(value) * D(value);
    // magnitude = F(sqrt(sq)); magnitude < 0.6 or > 1.4, without the root.
    const double sq = (yy + xx) + vv;
    if (sq < kClampLowSq || sq >= kClampHighSq) {
        return 0.5f;
    }
    return value;
}

// u = 1 - filt_x^2 - filt_y^2, in double, narrowed.
float TiltU(void) {
    const double fx = D(g_acc_cali.filt_x);
    const double fy = D(g_acc_cali.filt_y);
    const double fxx = fx * fx;
    const double fyy = fy * fy;
    return F((1.0 - fxx) - fyy);
}

int32_t WriteResult(float settled, float value, AccCaliResult *result) {
    const float offset_z = g_acc_cali.offset_z;
    result->offset_z = offset_z;
    result->settled_offset = settled;
    result->z_out = value;
    if (!(fabsf(offset_z) > 0.0f)) {
        return 0;
    }
    if (fabsf(settled) > 0.0f) {
        return 2;
    }
    return 1;
}

// The output composition (AccCaliComposeOutput), inlined into the update.
// The tilt estimate and u are worked out only below H, where they are used.
inline __attribute__((always_inline)) int32_t ComposeOutput(const AccSample &sample,
                                                            float settled_offset, float var_max,
                                                            AccCaliResult *result) {
    const AccCaliState &s = g_acc_cali;
    float value;
    if (var_max >= kBlendHighF) {  // var_max >= H
        value = sample.z - s.offset_z;
    } else {
        const float u = TiltU();
        const float sign_ref = s.filt_z - s.offset_z;
        const float tilt = EstimateZ(sample.z, u, sign_ref);
        if (var_max < kBlendLowF) {  // var_max < L
            value = tilt;
        } else {
            const float e = sample.z - s.offset_z;
            value = AccCaliBlend(e, tilt, var_max);
        }
    }
    return WriteResult(settled_offset, Clamp(sample, value, var_max), result);
}

// Output while the window has not yet filled after a reset.
int32_t NotStillOutput(const AccSample &sample, AccCaliResult *result) {
    const float u = TiltU();
    const double a = D(fabsf(u));
    const float s = g_acc_cali.filt_z - g_acc_cali.offset_z;
    float m;
    if (a > 0.15 && a <= 0.3) {
        const double rise = (a - 0.15) * kSqrt03;
        const double fall = (0.3 - a) * kSqrt015;
        m = F((rise + fall) / 0.15);
    } else {
        m = SqrtF(a);
    }
    const float value = s > 0.0f ? m : -m;
    return WriteResult(0.0f, Clamp(sample, value, 0.0f), result);
}

}  // namespace

float AccCaliTrimmedMean(const float (&hist)[kAccHistorySize]) {
    float max = hist[0];
    float min = hist[0];
    float sum = 0.0f;
    for (int i = 0; i < kAccHistorySize; ++i) {
        const float h = hist[i];
        if (h > max) {
            max = h;
        }
        if (h < min) {
            min = h;
        }
        sum += h;
    }
    return ((sum - max) - min) / 3.0f;
}

float WindowMean(const float (&win)[kAccWindowSize]) {
    float sum = 0.0f;
    for (int i = 0; i < kAccWindowSize; ++i) {
        sum += win[i];
    }
    return sum / 20.0f;
}

float WindowVariance(const float (&win)[kAccWindowSize]) {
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

float EstimateZFromTilt(float z, float u, float s) {
    return EstimateZ(z, u, s);
}

bool AccCaliStillStage(float mean_x, float mean_y, float mean_z, float *settled, float *var_max) {
    return StillStage(mean_x, mean_y, mean_z, settled, var_max);
}

bool SolveZOffset(float ref_x, float ref_y, float ref_z, bool strict) {
    AccCaliState &s = g_acc_cali;
    const AccCaliCallValues &c = g_acc_call;

    const float rxx = ref_x * ref_x;
    const float ryy = ref_y * ref_y;
    const float gz_ref = SqrtF((1.0 - D(rxx)) - D(ryy));
    const float cxx = c.mean_x * c.mean_x;
    const float cyy = c.mean_y * c.mean_y;
    const float gz_cur = SqrtF((1.0 - D(cxx)) - D(cyy));

    const float ref_minus = ref_z - gz_ref;
    const float ref_plus = ref_z + gz_ref;
    const float cur_minus = c.mean_z - gz_cur;
    const float cur_plus = c.mean_z + gz_cur;
    const float spread_sum = fabsf(ref_minus - ref_plus) + fabsf(cur_minus - cur_plus);

    // Pairings in their fixed order: reference candidate, current candidate,
    // face sign given by the current candidate.
    const float dist[4] = {
        fabsf(ref_minus - cur_minus),
        fabsf(ref_plus - cur_minus),
        fabsf(ref_plus - cur_plus),
        fabsf(ref_minus - cur_plus),
    };
    const float ref_cand[4] = {ref_minus, ref_plus, ref_plus, ref_minus};
    const float cur_cand[4] = {cur_minus, cur_minus, cur_plus, cur_plus};
    const int32_t sign[4] = {1, 1, -1, -1};

    const double limit_a = D(spread_sum) * 0.08;
    const double limit_gap = D(spread_sum) * 0.04;
    const float pxx = s.prev_mean_x * s.prev_mean_x;
    const float pyy = s.prev_mean_y * s.prev_mean_y;
    const float prev_xy = pxx + pyy;
    const float cur_xy = cxx + cyy;

    bool accepted = false;
    for (int i = 0; i < 4; ++i) {
        const float d = dist[i];
        bool smallest = true;
        float d2 = 0.0f;
        bool have_d2 = false;
        for (int j = 0; j < 4; ++j) {
            if (j == i) {
                continue;
            }
            if (!(d <= dist[j])) {
                smallest = false;
            }
            if (!have_d2 || dist[j] < d2) {
                d2 = dist[j];
                have_d2 = true;
            }
        }
        if (!smallest) {
            continue;
        }
        if (!(D(d) < limit_a)) {
            continue;
        }
        const float cand = F(D(ref_cand[i] + cur_cand[i]) * 0.5);
        const float pdz = s.prev_mean_z - cand;
        const float prev_sum = prev_xy + pdz * pdz;
        if (!(D(prev_sum) > 0.8 && D(prev_sum) < 1.2)) {
            continue;
        }
        const float cdz = c.mean_z - cand;
        const float cur_sum = cur_xy + cdz * cdz;
        if (!(D(cur_sum) > 0.8 && D(cur_sum) < 1.2)) {
            continue;
        }
        if (strict) {
            const float gap = d2 - d;
            if (!(D(gap) > limit_gap && D(d2) > limit_a)) {
                continue;
            }
        }
        s.offset_z = cand;
        s.face_sign = sign[i];
        accepted = true;
    }
    return accepted;
}

float AccCaliBlend(float e, float tilt, float var_max) {
    const float p = (e - tilt) * var_max;
    const double tilt_h = D(tilt) * kBlendHigh;
    const double e_l = D(e) * kBlendLow;
    return F(((D(p) + tilt_h) - e_l) / kBlendSpan);
}

int32_t AccCaliComposeOutput(const AccSample &sample, float settled_offset, float var_max,
                             AccCaliResult *result) {
    return ComposeOutput(sample, settled_offset, var_max, result);
}

int32_t AccCaliUpdate(const AccSample *sample, AccCaliResult *result) {
    AccCaliState &s = g_acc_cali;
    AccCaliCallValues &c = g_acc_call;

    if (s.reset_pending == 1) {
        ResetState();
    }

    // A copy: the state's stores below cannot change it, so it stays in
    // registers.
    const AccSample in = *sample;
    FilterAxis(in.x, &s.filt_x, &s.dev_x, &s.absdev_x);
    FilterAxis(in.y, &s.filt_y, &s.dev_y, &s.absdev_y);
    FilterAxis(in.z, &s.filt_z, &s.dev_z, &s.absdev_z);

    // Once full, every 21st call stores nothing: the ring restarts at slot 0.
    // |from| is the first slot that the running sums |w| do not cover yet.
    int32_t from;
    WindowSums w;
    if (s.win_count <= kAccWindowSize - 1) {
        w = StoreSample(s.win_count, in);
        s.win_count += 1;
        from = s.win_count;
        if (s.win_count == kAccWindowSize) {
            s.win_full = 1;
        }
    } else {
        s.win_count = 0;
        from = kAccWindowSize;
        w = s.win_pre[kAccWindowSize];
    }
    if (s.win_sums_valid != 1) {
        RebuildWindowSums();
        from = kAccWindowSize;
        w = s.win_pre[kAccWindowSize];
    }

    if (s.win_full != 1) {
        return NotStillOutput(in, result);
    }

    // WindowMean and WindowVariance of the three windows, from the sums.
    w = SumsFrom(from, w);
    const AccVec4 mean = w.sum / 20.0f;
    const AccVec4 var = VarianceFrom(mean, w.sq);
    const float mean_x = mean[0];
    const float mean_y = mean[1];
    const float mean_z = mean[2];
    c.var_x = var[0];
    c.var_y = var[1];
    c.var_z = var[2];
    c.var_max = MaxOfThree(c.var_x, c.var_y, c.var_z);

    if (c.var_max < kStillVarianceF) {  // var_max <= 0.02
        if (s.still_count < kAccStillCalls) {
            s.still_count += 1;
        }
    } else {
        s.still_count = 0;
        ClearLongWindow();
    }

    float settled = 0.0f;
    float var_max = c.var_max;
    if (s.still_count == kAccStillCalls) {
        if (!StillStage(mean_x, mean_y, mean_z, &settled, &var_max)) {
            return 0;  // orientation jump: the result is not written
        }
    }
    return ComposeOutput(in, settled, var_max, result);
}

void AccCaliRestart(void) {
    AccCaliState &s = g_acc_cali;
    if (s.cali_banner_pending == 1) {
        s.cali_banner_pending = 0;
        PlatLog("tavrin ---ACC_CALI Modifyed on 20161222--\n");
    }
    PlatLog("tavrin acc restart \n");
    s.reset_pending = 1;
}

int32_t SetDefaultFaceUp(int32_t value) {
    g_acc_cali.default_face_up = value;
    return 1;
}

void AccCaliResetForNewProcess(void) {
    g_acc_cali = ProcessStartState();
    g_acc_call = AccCaliCallValues{};
}
