/*
 * Builds test inputs for the calibration engine and runs its stages on the engine's single shared
 * state record. ExactMeanWindow makes windows whose mean is exactly a chosen value. Feeder keeps
 * three such windows and feeds one slot per call, choosing the slot from the engine's own
 * win_count so that the engine's window comes to match them. PrimeStill writes the state directly,
 * and Update, UpdateSeeing, RunStillStage and Solve call engine entry points on that same record,
 * so each call sees what earlier ones left.
 */
#include "engine_fixture.h"

#include <math.h>

namespace enginetest {

float Next(float v, int dir) {
    return nextafterf(v, dir > 0 ? INFINITY : -INFINITY);
}

bool ExactMeanWindow(float v, float (&win)[kAccWindowSize]) {
    // Summed in float slot by slot, so the last slot absorbs this sum's rounding.
    float s19 = 0.0f;
    for (int i = 0; i < kAccWindowSize - 1; ++i) {
        win[i] = v;
        s19 += v;
    }
    // Try the float sums around 20 v; the last slot makes up the difference.
    const float s0 = v * 20.0f;
    // Tries 20 v itself, then up to 6 floats above and below it (k = 0 runs twice). For v = 1.0f
    // the sums are exact: s19 = 19, the last slot is 1, and the first try passes.
    for (int k = 0; k <= 6; ++k) {
        for (int dir = -1; dir <= 1; dir += 2) {
            float s = s0;
            for (int j = 0; j < k; ++j) {
                s = Next(s, dir);
            }
            win[kAccWindowSize - 1] = s - s19;
            if (WindowMean(win) == v) {
                return true;
            }
        }
    }
    return false;
}

void Feeder::SetPoint(float x, float y, float z) {
    ASSERT_TRUE(ExactMeanWindow(x, wx)) << x;
    ASSERT_TRUE(ExactMeanWindow(y, wy)) << y;
    ASSERT_TRUE(ExactMeanWindow(z, wz)) << z;
}

AccSample Feeder::NextSample() const {
    int32_t slot = State().win_count;
    if (slot >= kAccWindowSize) {
        slot = 0;
    }
    return AccSample{wx[slot], wy[slot], wz[slot]};
}

int32_t Feeder::Call() {
    const AccSample s = NextSample();
    code = AccCaliUpdate(&s, &result);
    ++calls;
    return code;
}

void Feeder::Calls(int n) {
    for (int i = 0; i < n; ++i) {
        Call();
    }
}

bool Feeder::WindowHoldsPoint() const {
    const AccCaliState &s = State();
    for (int i = 0; i < kAccWindowSize; ++i) {
        if (s.win_x[i] != wx[i] || s.win_y[i] != wy[i] || s.win_z[i] != wz[i]) {
            return false;
        }
    }
    return true;
}

int32_t Feeder::UntilStillOnPoint() {
    for (int i = 0; i < 200; ++i) {
        Call();
        // Reaching kAccStillCalls is not enough on its own; the window must also match wx, wy and
        // wz slot for slot.
        if (State().still_count == kAccStillCalls && WindowHoldsPoint()) {
            return code;
        }
    }
    ADD_FAILURE() << "the still stage never ran on the point";
    return -1;
}

void EngineTest::RestartAndFeed(Feeder *f) {
    AccCaliRestart();
    // Only the call counter is reset; the point and its windows stay, and no sample is fed.
    f->calls = 0;
}

void PrimeStill(float x, float y, float z) {
    AccCaliState &s = State();
    for (int i = 0; i < kAccWindowSize; ++i) {
        s.win_x[i] = x;
        s.win_y[i] = y;
        s.win_z[i] = z;
    }
    s.win_count = kAccWindowSize;
    s.win_full = true;
    s.still_count = kAccStillCalls;
    s.filt_x = x;
    s.filt_y = y;
    s.filt_z = z;
    s.use_default_face = false;
}

int32_t Update(float x, float y, float z, AccCaliResult *result) {
    const AccSample s = {x, y, z};
    return AccCaliUpdate(&s, result);
}

int32_t UpdateSeeing(float x, float y, float z, AccCaliResult *result, AccCaliCall *call) {
    const AccSample s = {x, y, z};
    return acccali::Update(State(), &s, result, call);
}

bool RunStillStage(float x, float y, float z, float *settled, float *var_max, AccCaliCall *call) {
    AccCaliCall zero = {};
    // Without a caller's record, a zeroed local one is used, so the window variances are all 0.
    AccCaliCall &c = call != nullptr ? *call : zero;
    c.mean = AccPoint{x, y, z};
    c.var_max = *var_max;
    const bool done = acccali::StillStage(State(), &c, settled);
    *var_max = c.var_max;
    return done;
}

bool Solve(AccPoint ref, AccPoint cur, bool strict) {
    AccCaliState &s = State();
    return SolveZOffset(ref, cur, s.prev_mean, strict, &s.offset_z, &s.face_sign);
}

}  // namespace enginetest
