// Table-driven sine, cosine and logarithm for the simulator's hot loop: a
// few dozen instructions where the C library's take a hundred or more, with a
// known bound on the error. Where a value must equal the C library's to the
// bit (the chip's white noise), the caller checks that the difference cannot
// change what it outputs and computes it the slow way when it could.
#pragma once

#include <stdint.h>
#include <string.h>

namespace device {

struct FastMathTables {
    // sin and cos of 2 pi (j + 0.5) / kTurnSteps.
    static constexpr int kTurnSteps = 512;
    double sin_mid[kTurnSteps];
    double cos_mid[kTurnSteps];
    // ln x near the centres c = 1 + k / kLogSteps, k = -64..128 (x from 0.75
    // to 1.5): 1 / c and ln c.
    static constexpr int kLogSteps = 256;
    static constexpr int kLogFirst = -64;
    static constexpr int kLogCount = 193;
    double log_inv[kLogCount];
    double log_centre[kLogCount];
};

extern const FastMathTables kFastMath;

// sin and cos of 2 pi turns, for 0 <= turns < 1, within 1e-15 of the truth.
inline void TurnSinCos(double turns, double *s, double *c) {
    constexpr double kStep = 6.283185307179586 / FastMathTables::kTurnSteps;
    const double scaled = turns * FastMathTables::kTurnSteps;  // exact: a power of two
    int j = static_cast<int>(scaled);
    j = j < FastMathTables::kTurnSteps ? j : FastMathTables::kTurnSteps - 1;
    const double d = (scaled - j - 0.5) * kStep;  // |d| <= pi / 512
    const double d2 = d * d;
    // Taylor series: the first term left out is below 1e-16.
    const double sd = d + d * d2 * (-1.0 / 6.0 + d2 * (1.0 / 120.0));
    const double cd = 1.0 + d2 * (-0.5 + d2 * (1.0 / 24.0));
    const double sm = kFastMath.sin_mid[j];
    const double cm = kFastMath.cos_mid[j];
    *s = sm * cd + cm * sd;
    *c = cm * cd - sm * sd;
}

// sin and cos of any angle in radians, within 1e-15 of the truth for
// angles up to a few thousand radians (the reduction to turns costs about
// 1e-16 relative to the angle).
inline void FastSinCos(double radians, double *s, double *c) {
    double turns = radians * (1.0 / 6.283185307179586);
    turns -= static_cast<double>(static_cast<int64_t>(turns));
    if (turns < 0.0) {
        turns += 1.0;
    }
    if (!(turns < 1.0)) {  // -1e-17 + 1 rounds to 1
        turns = 0.0;
    }
    TurnSinCos(turns, s, c);
}

// ln x for a positive normal x, within 1e-14 of the truth relative to
// |ln x| (ln 1 is exactly 0).
inline double FastLog(double x) {
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    int e = static_cast<int>(bits >> 52) - 1023;
    bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;  // m in [1, 2)
    if (bits & 0x0008000000000000ull) {  // m >= 1.5: take m / 2 in [0.75, 1)
        bits -= 0x0010000000000000ull;
        e++;
    }
    double m;
    memcpy(&m, &bits, sizeof m);
    // The centre nearest m. m - c is exact (the two are within a factor of
    // two), so t carries only its own rounding, and for x near 1 the centre
    // is 1 itself: no two large terms cancel.
    const int i =
        static_cast<int>((m - 1.0) * FastMathTables::kLogSteps + 0.5 - FastMathTables::kLogFirst);
    const double c = 1.0 + (i + FastMathTables::kLogFirst) * (1.0 / FastMathTables::kLogSteps);
    const double t = (m - c) * kFastMath.log_inv[i];  // |t| <= 1/384
    // ln(1 + t) to within t^6 / 6, 2e-14 of it.
    const double p = t + t * t * (-0.5 + t * (1.0 / 3.0 + t * (-0.25 + t * 0.2)));
    return e * 0.6931471805599453 + kFastMath.log_centre[i] + p;
}

}  // namespace device
