// The engine keeps the window's sums running from call to call instead of
// adding all 20 slots each time. Whatever the stream, every call's variances
// and still point must be the very floats that WindowVariance and WindowMean
// give for the window as it stands.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "engine_fixture.h"

namespace enginetest {
namespace {

using WindowSumsTest = EngineTest;

// Bit equality: NaN equals NaN, and 0 differs from -0.
bool Same(float a, float b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

struct Rng {
    uint32_t s = 12345u;
    float Uniform(float lo, float hi) {
        s = s * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(s >> 8) / 16777216.0f;
    }
};

// Checks the call just made, whose working values are c, against the window
// it left.
void ExpectSumsMatchWindow(int call, const AccCaliCall &c) {
    const AccCaliState &s = State();
    if (s.win_full != 1) {
        return;
    }
    EXPECT_TRUE(Same(c.var_x, WindowVariance(s.win_x))) << "call " << call;
    EXPECT_TRUE(Same(c.var_y, WindowVariance(s.win_y))) << "call " << call;
    EXPECT_TRUE(Same(c.var_z, WindowVariance(s.win_z))) << "call " << call;
    // The still point, when this call made one and did not normalise it.
    if (s.still_count == kAccStillCalls && c.gz2 > 0.0f) {
        EXPECT_TRUE(Same(c.mean.x, WindowMean(s.win_x))) << "call " << call;
        EXPECT_TRUE(Same(c.mean.y, WindowMean(s.win_y))) << "call " << call;
        EXPECT_TRUE(Same(c.mean.z, WindowMean(s.win_z))) << "call " << call;
    }
}

TEST_F(WindowSumsTest, EveryCallSeesTheSumsOfTheWindowAsItStands) {
    struct Case {
        const char *name;
        float noise;        // per axis, g
        int restart_every;  // 0: never
    } cases[] = {
        // Still, so that the still stage runs and uses the means.
        {"still, small noise", 0.003f, 0},
        // Large values whose squares and sums round a lot.
        {"handled", 3.0f, 0},
        // Restarts at every phase of the window cycle (37 is prime to 21).
        {"still with restarts", 0.003f, 37},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AccCaliResetForNewProcess();
        Rng rng;
        AccCaliResult r = {};
        AccCaliCall working = {};
        for (int call = 1; call <= 2000; ++call) {
            if (c.restart_every > 0 && call % c.restart_every == 0) {
                AccCaliRestart();
            }
            const float z = (call / 300) % 2 ? -1.0f : 1.0f;
            UpdateSeeing(0.05f + rng.Uniform(-c.noise, c.noise),
                         -0.1f + rng.Uniform(-c.noise, c.noise), z + rng.Uniform(-c.noise, c.noise),
                         &r, &working);
            ExpectSumsMatchWindow(call, working);
            if (HasFailure()) {
                return;
            }
        }
    }
}

TEST_F(WindowSumsTest, NanAndInfinityInTheWindowGiveWhatTheFullSumsGive) {
    const float odd[] = {NAN, INFINITY, -INFINITY, 0x1p127f, -0.0f};
    for (const float v : odd) {
        SCOPED_TRACE(v);
        AccCaliResetForNewProcess();
        AccCaliResult r = {};
        AccCaliCall working = {};
        for (int call = 1; call <= 70; ++call) {
            // One odd value in slot 7 of the first two window cycles.
            const float x = call == 8 || call == 29 ? v : 0.25f;
            UpdateSeeing(x, 0.5f, 0.75f, &r, &working);
            ExpectSumsMatchWindow(call, working);
        }
    }
}

// A window written directly, as a test fixture may, is taken up once the
// running sums are marked stale; process start marks them so.
TEST_F(WindowSumsTest, WindowWrittenDirectlyIsTakenUpWhenMarkedStale) {
    AccCaliResult r = {};
    for (int call = 0; call < 25; ++call) {
        Update(0.0f, 0.0f, 1.0f, &r);
    }
    AccCaliState &s = State();
    for (int i = 0; i < kAccWindowSize; ++i) {
        s.win_x[i] = 0.01f * static_cast<float>(i);
        s.win_z[i] = -1.0f;
    }
    s.win_count = kAccWindowSize;  // the next call stores nothing
    s.win_sums_valid = false;
    AccCaliCall working = {};
    UpdateSeeing(0.0f, 0.0f, -1.0f, &r, &working);
    EXPECT_TRUE(Same(working.var_x, WindowVariance(s.win_x)));
    EXPECT_TRUE(Same(working.var_z, WindowVariance(s.win_z)));
    EXPECT_GT(working.var_x, 0.0f);
}

}  // namespace
}  // namespace enginetest
