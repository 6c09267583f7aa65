/*
 * Fills kFastMath once, at static initialisation, with the tables the header's inline sine, cosine
 * and logarithm read.
 */
#include "device/fast_math.h"

#include <math.h>

namespace device {

namespace {

FastMathTables MakeTables() {
    FastMathTables t;
    for (int j = 0; j < FastMathTables::kTurnSteps; j++) {
        // Midpoints of the steps, so the offset d in TurnSinCos stays within half a step.
        const double a = 6.283185307179586 * (j + 0.5) / FastMathTables::kTurnSteps;
        t.sin_mid[j] = sin(a);
        t.cos_mid[j] = cos(a);
    }
    for (int i = 0; i < FastMathTables::kLogCount; i++) {
        const double centre =
            1.0 + static_cast<double>(i + FastMathTables::kLogFirst) / FastMathTables::kLogSteps;
        t.log_inv[i] = 1.0 / centre;
        t.log_centre[i] = log(centre);
    }
    return t;
}

}  // namespace

const FastMathTables kFastMath = MakeTables();

}  // namespace device
