// Inside the calibration engine: its records and stages, for acccali.cpp,
// its tests and the desk tools. The daemon uses only acccali.h.
//
// Every stage is an inline function here so that one update compiles into one
// straight function. Numerics are bit-exact: state and samples are floats;
// decimal constants are doubles and any arithmetic touching one is done in
// double and narrowed where stored; products are rounded before they are
// added; square roots are the double sqrt narrowed to float. Every conversion
// is written out so that the type of each operation is visible.
#pragma once

#include <stdint.h>

#include "acccali/acccali.h"
#include "acccali/float_threshold.h"
#include "acccali/front_end.h"
#include "acccali/long_window.h"
#include "acccali/output.h"
#include "acccali/solver.h"
#include "acccali/state.h"
#include "acccali/still_stage.h"

namespace acccali {

// One update of the state s with *sample, as AccCaliUpdate makes it; *c
// receives the call's working values. Returns the code, or 0 without writing
// *result on an orientation jump.
inline __attribute__((always_inline)) int32_t Update(AccCaliState &s, const AccSample *sample,
                                                     AccCaliResult *result, AccCaliCall *c) {
    if (s.reset_pending) {
        ResetState(s);
    }
    // A copy: the state's stores cannot change it, so it stays in registers.
    const AccSample in = *sample;
    if (!FrontEnd(s, in, c)) {
        return NotStillOutput(s, in, result);
    }
    float settled = 0.0f;
    if (s.still_count == kAccStillCalls) {
        if (!StillStage(s, c, &settled)) {
            return 0;  // orientation jump: the result is not written
        }
    }
    return ComposeOutput(s, in, settled, c->var_max, result);
}

}  // namespace acccali
