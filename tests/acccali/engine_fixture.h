// Shared helpers for the engine tests: a fresh engine per test, windows with an
// exact float mean, a feeder that keeps a chosen point in the window, and the
// engine's stages run on its one state record.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include "acccali/acccali.h"
#include "acccali/acccali_internal.h"

namespace enginetest {

using namespace acccali;

// The engine's one state record.
inline AccCaliState &State() {
    return AccCaliInstance();
}

// The float next to v in the direction of dir (+1 up, -1 down).
float Next(float v, int dir);

// Fills win with 19 copies of v and one adjusted last slot so that
// WindowMean(win) == v exactly. Returns false when no float sum gives v.
bool ExactMeanWindow(float v, float (&win)[kAccWindowSize]);

// Drives AccCaliUpdate with samples chosen so that, once 20 have been stored,
// the window holds exactly the windows of the current point. The 21st call of
// each window cycle stores nothing; it gets slot 0's values.
struct Feeder {
    float wx[kAccWindowSize];
    float wy[kAccWindowSize];
    float wz[kAccWindowSize];
    AccCaliResult result = {0.0f, 0.0f, 0.0f};
    int32_t code = -1;
    int32_t calls = 0;

    // Point whose window means are exactly (x, y, z).
    void SetPoint(float x, float y, float z);
    AccSample NextSample() const;
    int32_t Call();
    void Calls(int n);
    // Calls until a call runs the still stage on a window holding exactly the
    // current point; returns that call's code. Fails the test after 200 calls.
    int32_t UntilStillOnPoint();
    bool WindowHoldsPoint() const;
};

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override { AccCaliResetForNewProcess(); }
    void TearDown() override { AccCaliResetForNewProcess(); }
    // Restart as the daemon does after a successful start-up: from then on
    // use_default_face is 0.
    void RestartAndFeed(Feeder *f);
};

// Puts the engine in the middle of a still stay: the window holds exactly the
// point (x, y, z), the filters sit at it, still_count is 10 and the next call
// stores nothing (win_count 20). use_default_face is 0 as after a restart.
void PrimeStill(float x, float y, float z);

// One update with the sample (x, y, z); returns the code.
int32_t Update(float x, float y, float z, AccCaliResult *result);

// The same update, made by the engine's own inline stages, leaving the call's
// working values (window variances, still point) in *call.
int32_t UpdateSeeing(float x, float y, float z, AccCaliResult *result, AccCaliCall *call);

// The still stage on the window means (x, y, z), as an update runs it. *call
// gives the window variances (all 0 without one) and receives the still
// point; *var_max comes in as the variance level and leaves as the one for
// the output.
bool RunStillStage(float x, float y, float z, float *settled, float *var_max,
                   AccCaliCall *call = nullptr);

// The solver on the reference point ref and the current point cur, with the
// state's previous still point, writing the state's offset_z and face_sign.
bool Solve(AccPoint ref, AccPoint cur, bool strict);

}  // namespace enginetest
