// Output composition: the corrected Z, the result record and the return code.
//
// A still device measures exactly 1 g, so Z can also be estimated from the
// filtered X and Y alone: Z^2 = 1 - X^2 - Y^2. This tilt estimate is free of
// the Z offset. A very still device gets the tilt estimate, a moving one raw
// Z minus offset_z, and in between the two are blended by the variance.
// Neither entry (ComposeOutput, NotStillOutput) changes the state.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "acccali/float_threshold.h"
#include "acccali/state.h"

namespace acccali {

constexpr double kSqrt03 = 0.5477225575051661;
constexpr double kSqrt015 = 0.3872983346207417;

// Z estimated from tilt: the magnitude from u = 1 - filt_x^2 - filt_y^2, its
// sign from s = filt_z - offset_z (positive only for s > 0), plus 0.05 of a
// fractional term of the raw z.
inline __attribute__((always_inline)) float EstimateZFromTilt(float z, float u, float s) {
    const float af = fabsf(u);
    const double a = D(af);
    float m;
    // The usual case (a device lying near flat: a near 1) is tested first.
    if (!(af < kTiltHighF)) {  // a > 0.3, or not a number
        m = SqrtF(a);
    } else if (af < kTiltLowF) {  // a <= 0.15
        m = 2.0f * af;
    } else {  // 0.15 < a <= 0.3: the line from (0.15, 0.3) to (0.3, sqrt 0.3)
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
    // For z >= 0 the pick is the distance to the nearest whole number (f on
    // a tie); for z < 0, g is at least 1 and the pick is z - t.
    const float f = z - static_cast<float>(t);
    const float g = F((1.0 - D(z)) + t);
    const float pick = fabsf(f) > fabsf(g) ? g : f;
    const double frac = D(pick) * 0.05;
    return F(D(m) + frac);
}

// The blended output for L <= var_max < H: raw-minus-offset e and tilt
// estimate mixed by the variance; tilt at L, e at H.
inline float Blend(float e, float tilt, float var_max) {
    const float p = (e - tilt) * var_max;
    const double tilt_h = D(tilt) * kBlendHigh;
    const double e_l = D(e) * kBlendLow;
    return F(((D(p) + tilt_h) - e_l) / kBlendSpan);
}

// The smallest double S >= 0 whose root, narrowed to float, reaches |limit|.
// The narrowed root grows with S, so for every S (NaN included)
// F(sqrt(S)) < limit holds exactly when S < SquareReaching(limit): the
// plausibility test compares the squared magnitude and takes no root. Found
// by bisection over the bit patterns of non-negative doubles, which are
// ordered as the values.
inline double SquareReaching(float limit) {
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
inline const double kClampLowSq = SquareReaching(kClampLowF);
inline const double kClampHighSq = SquareReaching(kClampHighF);

// Keeps only plausible readings while the device is very still: below
// var_max 0.001, a magnitude sqrt(y^2 + x^2 + value^2) outside 0.6 to 1.4
// (both ends kept) gives 0.5. The magnitude is worked out only when the
// variance lets the clamp apply.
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
inline float TiltU(const AccCaliState &s) {
    const double fx = D(s.filt_x);
    const double fy = D(s.filt_y);
    const double fxx = fx * fx;
    const double fyy = fy * fy;
    return F((1.0 - fxx) - fyy);
}

// Fills the caller's record; the code is 0 without an estimate (offset_z 0
// or NaN), 2 with a settled offset, else 1.
inline int32_t WriteResult(const AccCaliState &s, float settled, float value,
                           AccCaliResult *result) {
    const float offset_z = s.offset_z;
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

// Output of a call with a full window, from the settled offset and the
// variance level. The tilt estimate and u are worked out only below H, where
// they are used.
inline __attribute__((always_inline)) int32_t ComposeOutput(const AccCaliState &s,
                                                            const AccSample &sample,
                                                            float settled_offset, float var_max,
                                                            AccCaliResult *result) {
    float value;
    if (var_max >= kBlendHighF) {  // var_max >= H
        value = sample.z - s.offset_z;
    } else {
        const float u = TiltU(s);
        const float sign_ref = s.filt_z - s.offset_z;
        const float tilt = EstimateZFromTilt(sample.z, u, sign_ref);
        if (var_max < kBlendLowF) {  // var_max < L
            value = tilt;
        } else {
            const float e = sample.z - s.offset_z;
            value = Blend(e, tilt, var_max);
        }
    }
    return WriteResult(s, settled_offset, Clamp(sample, value, var_max), result);
}

// Output while the window has not filled since the reset: the tilt magnitude
// alone, signed by filt_z - offset_z, clamped as a very still reading. Its
// lower branch is sqrt(a) where the tilt estimate's is 2a, so the line
// between a = 0.15 and 0.3 starts from sqrt(0.15) here and from 2 x 0.15 =
// 0.3 there: each starts where its own lower branch ends and both end on
// sqrt(0.3), so neither magnitude jumps at the joints.
inline int32_t NotStillOutput(const AccCaliState &s, const AccSample &sample,
                              AccCaliResult *result) {
    const float u = TiltU(s);
    const double a = D(fabsf(u));
    const float sign_ref = s.filt_z - s.offset_z;
    float m;
    if (a > 0.15 && a <= 0.3) {
        const double rise = (a - 0.15) * kSqrt03;
        const double fall = (0.3 - a) * kSqrt015;
        m = F((rise + fall) / 0.15);
    } else {
        m = SqrtF(a);
    }
    const float value = sign_ref > 0.0f ? m : -m;
    return WriteResult(s, 0.0f, Clamp(sample, value, 0.0f), result);
}

}  // namespace acccali
