// Conversions and the float forms of the engine's double thresholds.
//
// State and samples are floats; decimal constants are doubles, and a float is
// widened before it meets one. Comparing the widened float with the double
// threshold d is the same as comparing the float itself with the float just
// above d (FloatAbove), so the hot comparisons are made in float, and each
// float threshold is checked at compile time.
#pragma once

#include <float.h>
#include <math.h>

static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must not use excess precision");

namespace acccali {

inline double D(float f) {
    return static_cast<double>(f);
}
inline float F(double d) {
    return static_cast<float>(d);
}
// The double square root, narrowed.
inline float SqrtF(double d) {
    return static_cast<float>(sqrt(d));
}

// The float just above the double d, for d > 0 that no float equals. For
// every float x (NaN included, which fails both sides), comparing x widened
// to double with d gives the same answer as comparing x itself with this
// float: D(x) < d and D(x) <= d both mean x < FloatAbove(d), D(x) > d and
// D(x) >= d both mean x >= FloatAbove(d).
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

// True when up is the float just above d: d lies strictly between it and
// the float below it.
constexpr bool IsFloatAbove(float up, double d) {
    return static_cast<double>(up) > d && static_cast<double>(FloatBelow(up)) < d;
}

// Stillness gate on the largest window variance.
constexpr double kStillVariance = 0.02;

// Output blend between tilt estimate (below L) and raw minus offset (from H).
// H is one unit above the double nearest 0.0056, and the span is formed in
// double, so it lies two units above the double nearest 0.0032.
constexpr double kBlendLow = 0.0024;
constexpr double kBlendHigh = 0.005600000000000001;
constexpr double kBlendSpan = kBlendHigh - kBlendLow;

constexpr float kAbsDevFloorF = FloatAbove(0.0001);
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
static_assert(IsFloatAbove(kAbsDevFloorF, 0.0001) &&
                  IsFloatAbove(kStillVarianceF, kStillVariance) &&
                  IsFloatAbove(kSameOrientationF, 0.2) && IsFloatAbove(kJumpF, 2.4) &&
                  IsFloatAbove(kPairGapF, 0.2) && IsFloatAbove(kBlendLowF, kBlendLow) &&
                  IsFloatAbove(kBlendHighF, kBlendHigh) && IsFloatAbove(kClampVarianceF, 0.001) &&
                  IsFloatAbove(kClampLowF, 0.6) && IsFloatAbove(kClampHighF, 1.4) &&
                  IsFloatAbove(kTiltLowF, 0.15) && IsFloatAbove(kTiltHighF, 0.3),
              "a float threshold is not the float just above its double");

}  // namespace acccali
