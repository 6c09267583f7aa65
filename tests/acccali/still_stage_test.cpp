// Still stage: path selection, offset solver, history, seeding, face sign.
// Expected floats are those the engine's float and double steps give; where a
// comment quotes a figure to 7 digits the literal carries one more.
#include <math.h>
#include <string.h>

#include "engine_fixture.h"

namespace enginetest {
namespace {

using StillStageTest = EngineTest;

TEST_F(StillStageTest, TurningOverAndBackFindsTheSameOffset) {
    Feeder f;
    AccCaliRestart();
    f.SetPoint(0.0f, 0.0f, 1.05f);
    EXPECT_EQ(f.UntilStillOnPoint(), 1);
    EXPECT_EQ(State().offset_z, 1.05f - 1.0f);  // first point, level and calm
    EXPECT_EQ(State().hist_count, 0);

    f.SetPoint(0.0f, 0.0f, -0.95f);
    EXPECT_EQ(f.UntilStillOnPoint(), 1);
    EXPECT_EQ(State().offset_z, 0.049999982f);  // kRefUpCurDown
    EXPECT_EQ(f.result.offset_z, 0.049999982f);
    EXPECT_EQ(f.result.settled_offset, 0.0f);
    EXPECT_EQ(State().face_sign, -1);
    ASSERT_EQ(State().hist_count, 1);
    EXPECT_EQ(State().offset_hist[0], 0.049999982f);
    EXPECT_EQ(State().prev_mean.z, -0.95f);

    f.SetPoint(0.0f, 0.0f, 1.05f);
    EXPECT_EQ(f.UntilStillOnPoint(), 1);
    EXPECT_EQ(State().offset_z, 0.049999982f);  // kRefDownCurUp
    EXPECT_EQ(State().face_sign, 1);
    ASSERT_EQ(State().hist_count, 2);
    EXPECT_EQ(State().offset_hist[1], 0.049999982f);
}

TEST_F(StillStageTest, OrientationJumpReturnsZeroAndLeavesTheRecord) {
    Feeder f;
    AccCaliRestart();
    f.SetPoint(0.0f, 0.0f, 1.5f);
    f.UntilStillOnPoint();
    f.SetPoint(0.0f, 0.0f, -1.5f);  // dz = 3
    AccCaliResult before = {};
    for (int i = 0; i < 200; ++i) {
        before = f.result;
        f.Call();
        if (State().still_count == kAccStillCalls && f.WindowHoldsPoint()) {
            break;
        }
    }
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(memcmp(&before, &f.result, sizeof before), 0);
    EXPECT_NE(f.result.offset_z, 0.0f);  // the record really held something
    EXPECT_EQ(State().prev_mean.x, 0.0f);
    EXPECT_EQ(State().prev_mean.y, 0.0f);
    EXPECT_EQ(State().prev_mean.z, 0.0f);

    // The next still call is a first still point: -1.5 + 1.
    EXPECT_EQ(f.Call(), 1);
    EXPECT_EQ(State().prev_mean.z, -1.5f);
    EXPECT_EQ(State().offset_z, -0.5f);
    EXPECT_EQ(f.result.offset_z, -0.5f);
}

// The window holds (1, 0, 0) and the previous point is (0, 0, -dz), so the
// Z distance is exactly dz.
TEST_F(StillStageTest, DistanceThresholdsAreDoubles) {
    enum Path { kSame, kChange, kJump };
    struct Case {
        float dz;
        Path path;
    } cases[] = {
        {Next(0.2f, -1), kSame},  // 0.19999999
        {0.2f, kChange},          // 0.200000003 > 0.2
        {Next(2.4f, -1), kChange},
        {2.4f, kJump},  // 2.4000001 > 2.4
    };
    for (const Case &c : cases) {
        AccCaliResetForNewProcess();
        PrimeStill(1.0f, 0.0f, 0.0f);
        State().prev_mean.z = -c.dz;
        State().acc_count = 7;
        AccCaliResult r = {3.0f, 3.0f, 3.0f};
        const int32_t code = Update(1.0f, 0.0f, 0.0f, &r);
        switch (c.path) {
            case kSame:
                EXPECT_EQ(State().acc_count, 8) << c.dz;
                EXPECT_EQ(State().prev_mean.z, 0.0f);
                EXPECT_EQ(State().prev_mean.x, 1.0f);
                break;
            case kChange:
                EXPECT_EQ(State().acc_count, 0) << c.dz;
                EXPECT_EQ(State().prev_mean.x, 1.0f);
                EXPECT_NE(r.z_out, 3.0f);
                break;
            case kJump:
                EXPECT_EQ(code, 0);
                EXPECT_EQ(r.offset_z, 3.0f);
                EXPECT_EQ(r.settled_offset, 3.0f);
                EXPECT_EQ(r.z_out, 3.0f);
                EXPECT_EQ(State().prev_mean.x, 0.0f);
                EXPECT_EQ(State().acc_count, 7);
                break;
        }
    }
}

TEST_F(StillStageTest, NoAcceptedPairingStillAdvancesThePoint) {
    // (0, 0, 1) to (0, 0, 0.5): smallest distances 0.5, limit 0.08 x 4.
    State().use_default_face = false;
    State().prev_mean.z = 1.0f;
    State().offset_z = 0.07f;
    State().face_sign = 1;
    State().filt_z = 0.5f;
    State().acc_count = 5;
    float settled = 9.0f, var_max = 0.0f;
    EXPECT_TRUE(RunStillStage(0.0f, 0.0f, 0.5f, &settled, &var_max));
    EXPECT_EQ(State().offset_z, 0.07f);
    EXPECT_EQ(State().face_sign, 1);
    EXPECT_EQ(State().hist_count, 0);
    EXPECT_EQ(State().acc_count, 0);
    EXPECT_EQ(State().prev_mean.z, 0.5f);
    EXPECT_EQ(settled, 0.0f);
}

// Current point (1, 0, 0.05): gz_cur = 0, so its two candidates are equal and
// the pairings kBothUp and kRefUpCurDown tie.
TEST_F(StillStageTest, TiedPairingsApplyTheLastAndStrictModeRefusesThem) {
    State().prev_mean.z = 1.05f;
    const AccPoint cur = {1.0f, 0.0f, 0.05f};
    const float c = 0.049999975f;
    EXPECT_FALSE(Solve({0.0f, 0.0f, 1.05f}, cur, true));
    EXPECT_EQ(State().face_sign, 0);
    EXPECT_TRUE(Solve({0.0f, 0.0f, 1.05f}, cur, false));
    EXPECT_EQ(State().offset_z, c);
    EXPECT_EQ(State().face_sign, -1);

    // Through the still stage the refresh keeps the solver's sign only when
    // filt_z equals offset_z.
    struct Case {
        float filt_z;
        int32_t face_sign;
    } cases[] = {{c, -1}, {Next(c, 1), 1}};
    for (const Case &k : cases) {
        AccCaliResetForNewProcess();
        State().prev_mean.z = 1.05f;
        State().filt_z = k.filt_z;
        float settled = 0.0f, var_max = 0.0f;
        ASSERT_TRUE(RunStillStage(1.0f, 0.0f, 0.05f, &settled, &var_max));
        EXPECT_EQ(State().offset_z, c);
        EXPECT_EQ(State().face_sign, k.face_sign) << k.filt_z;
    }
}

TEST_F(StillStageTest, SolverBoundsAreStrictDoubles) {
    // Point pair (0, 0, 1.05) -> (0, 0, -0.95) but with the previous point
    // moved so that its squared magnitude with the candidate offset is
    // exactly a given float.
    const float c = 0.049999982f;
    struct Case {
        float sum;
        bool accepted;
    } cases[] = {
        {0.8f, true},  // 0.800000012 > 0.8
        {Next(0.8f, -1), false},
        {Next(1.2f, -1), true},  // 1.19999993 < 1.2
        {1.2f, false},           // 1.20000005
    };
    for (const Case &k : cases) {
        // prev (0.75, y, c): the sum is 0.5625 + y^2 in float; find the y
        // that makes it exactly k.sum.
        const float xx = 0.75f * 0.75f;
        float y = sqrtf(k.sum - xx);
        for (int i = 0; i < 64 && xx + y * y < k.sum; ++i) {
            y = Next(y, 1);
        }
        for (int i = 0; i < 64 && xx + y * y > k.sum; ++i) {
            y = Next(y, -1);
        }
        ASSERT_EQ(xx + y * y, k.sum);
        AccCaliResetForNewProcess();
        State().prev_mean.x = 0.75f;
        State().prev_mean.y = y;
        State().prev_mean.z = c;
        // Reference (0, 0, 1.05) as in turning over; the bound is checked on
        // the previous point, not on the reference.
        EXPECT_EQ(Solve({0.0f, 0.0f, 1.05f}, {0.0f, 0.0f, -0.95f}, false), k.accepted) << k.sum;
    }
}

// No offset of a full g or more is accepted. The first three pairs are the
// ends of a slow sway with linear acceleration in them: the more tilted point
// reads the larger Z, so calling both points face down agrees best, on an
// offset near 1.8 g at a reading angle and 2.1 g near flat. The others sit on
// either side of 1 g.
TEST_F(StillStageTest, SolverRefusesOffsetsOfAFullG) {
    const float tiny = 0x1p-23f;
    struct Case {
        const char *what;
        AccPoint ref, cur;
        bool strict, accepted;
        float offset;
    } cases[] = {
        {"sway ends, normal", {0.5f, 0.0f, 0.916f}, {0.7f, 0.0f, 1.064f}, false, false, 0.0f},
        {"sway ends, strict", {0.5f, 0.0f, 0.916f}, {0.7f, 0.0f, 1.064f}, true, false, 0.0f},
        {"near-flat sway ends", {0.2f, 0.0f, 1.11f}, {0.4f, 0.0f, 1.1865f}, false, false, 0.0f},
        {"+1 g exactly", {0.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 0.0f}, false, false, 0.0f},
        {"just under +1 g", {0.0f, 0.0f, 2.0f}, {0.0f, 0.0f, -tiny}, false, true, Next(1.0f, -1)},
        {"-1 g exactly", {0.0f, 0.0f, -2.0f}, {0.0f, 0.0f, 0.0f}, false, false, 0.0f},
        {"just under -1 g", {0.0f, 0.0f, -2.0f}, {0.0f, 0.0f, tiny}, false, true, Next(-1.0f, 1)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        AccCaliResetForNewProcess();
        State().prev_mean = k.ref;
        EXPECT_EQ(Solve(k.ref, k.cur, k.strict), k.accepted);
        EXPECT_EQ(State().offset_z, k.offset);
    }
}

// Tilted points: the roots are taken of (1 - x^2) - y^2 formed in double from
// float squares; in float the offset comes out one unit lower.
TEST_F(StillStageTest, SolverTakesRootsOfDoubleDifferences) {
    const float ref_x = -0x1.6587ccp-2f, ref_y = 0x1.351d22p-3f, ref_z = 0x1.c77956p-1f;
    State().prev_mean.x = ref_x;
    State().prev_mean.y = ref_y;
    State().prev_mean.z = ref_z;
    const AccPoint cur = {-0x1.b5d344p-2f, 0x1.25f204p-5f, -0x1.e083e4p-1f};
    EXPECT_TRUE(Solve({ref_x, ref_y, ref_z}, cur, false));
    EXPECT_EQ(State().offset_z, -0x1.20a1ep-5f);  // -0.035233438
    EXPECT_EQ(State().face_sign, -1);
}

TEST_F(StillStageTest, TrimmedMeanOfFiveEstimates) {
    const float hist[kAccHistorySize] = {0.01f, 0.02f, 0.03f, 0.04f, 0.10f};
    EXPECT_EQ(TrimmedMean(hist), 0.029999996f);

    // The append that completes the history settles it on the same call.
    State().use_default_face = false;
    State().hist_count = 4;
    State().offset_hist[0] = 0.01f;
    State().offset_hist[1] = 0.02f;
    State().offset_hist[2] = 0.03f;
    State().offset_hist[3] = 0.04f;
    State().prev_mean.z = 1.05f;
    float settled = 0.0f, var_max = 0.0f;
    ASSERT_TRUE(RunStillStage(0.0f, 0.0f, -0.95f, &settled, &var_max));
    EXPECT_EQ(State().offset_hist[4], 0.049999982f);
    EXPECT_EQ(State().hist_count, 0);
    EXPECT_EQ(settled, TrimmedMean(State().offset_hist));
    EXPECT_EQ(settled, 0.03f);  // (0.15 - 0.05 - 0.01) / 3 here

    // The next accepted estimate starts again at index 0; stale entries stay.
    State().filt_z = 1.05f;
    ASSERT_TRUE(RunStillStage(0.0f, 0.0f, 1.05f, &settled, &var_max));
    EXPECT_EQ(State().hist_count, 1);
    EXPECT_EQ(settled, 0.0f);
    EXPECT_EQ(State().offset_hist[4], 0.049999982f);
}

TEST_F(StillStageTest, FirstStillPointSeedsFromDefaultFaceBeforeAnyReset) {
    State().filt_z = 0.83f;
    float settled = 9.0f, var_max = 0.0f;
    ASSERT_TRUE(RunStillStage(0.0f, 0.6f, 0.83f, &settled, &var_max));
    EXPECT_EQ(State().offset_z, 0.029999971f);  // 0.83 - sqrt(0.64)
    EXPECT_TRUE(State().seeded_from_default);
    EXPECT_EQ(settled, 0.0f);
    EXPECT_EQ(State().hist_count, 0);  // the seed is not an entry
    EXPECT_EQ(State().face_sign, 1);

    // A point on the other face than the default is seeded from the face it
    // shows; mean_z 0 keeps the default's face.
    struct Case {
        int32_t face_up;
        float mean_z;
        float offset_z;
    } cases[] = {
        {1, -0.83f, -0.83f + 0.8f},  // lying face down, default face up
        {-1, 0.83f, 0.029999971f},   // lying face up, default face down
        {-1, -0.83f, -0.83f + 0.8f}, {1, 0.0f, -0.8f}, {-1, 0.0f, 0.8f},
    };
    for (const Case &c : cases) {
        AccCaliResetForNewProcess();
        SetDefaultFaceUp(c.face_up);
        State().filt_z = c.mean_z;
        ASSERT_TRUE(RunStillStage(0.0f, 0.6f, c.mean_z, &settled, &var_max));
        EXPECT_EQ(State().offset_z, c.offset_z) << c.face_up << " " << c.mean_z;
        EXPECT_TRUE(State().seeded_from_default);
        // The corrected sign follows the face the device lies on.
        const int32_t face = c.mean_z < 0.0f ? -1 : c.mean_z > 0.0f ? 1 : c.face_up;
        EXPECT_EQ(State().face_sign, face) << c.mean_z;
    }
}

// Through the public entry points, without a restart as after a failed
// start-up: the seed is reported (code 1) and stays pending through calls in
// the same orientation; the first history entry is then reported as settled
// (code 2), once.
TEST_F(StillStageTest, SeededEngineReportsItsFirstHistoryEntryAsSettled) {
    Feeder f;
    f.SetPoint(0.0f, 0.6f, 0.85f);
    EXPECT_EQ(f.UntilStillOnPoint(), 1);
    EXPECT_EQ(f.result.offset_z, 0x1.9999ap-5f);  // 0.85 - sqrt(1 - 0.36) = 0.05000001
    EXPECT_EQ(f.result.settled_offset, 0.0f);
    EXPECT_TRUE(State().seeded_from_default);
    EXPECT_EQ(State().hist_count, 0);

    // Same orientation with an empty history: nothing to report yet.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(f.Call(), 1);
        ASSERT_EQ(f.result.settled_offset, 0.0f);
    }
    EXPECT_TRUE(State().seeded_from_default);

    // Turned over: ((0.85 - 0.8) + (-0.75 + 0.8)) / 2, kRefUpCurDown.
    f.SetPoint(0.0f, 0.6f, -0.75f);
    EXPECT_EQ(f.UntilStillOnPoint(), 2);
    ASSERT_EQ(State().hist_count, 1);
    EXPECT_EQ(State().offset_hist[0], 0x1.9999ap-5f);
    EXPECT_EQ(f.result.settled_offset, 0x1.9999ap-5f);
    EXPECT_EQ(f.result.offset_z, 0x1.9999ap-5f);
    EXPECT_FALSE(State().seeded_from_default);

    EXPECT_EQ(f.Call(), 1);
    EXPECT_EQ(f.result.settled_offset, 0.0f);
}

TEST_F(StillStageTest, FirstStillPointAfterResetNeedsLevelAndCalm) {
    // Each case changes one input of the level-and-calm test from a passing
    // base: filters at 0, variances 0, face_sign 0.
    enum Input { kNone, kFiltX, kFiltY, kVarX, kVarY, kVarZ, kFace };
    struct Case {
        Input input;
        float value;
        float mean_z;
        float offset_z;
    } cases[] = {
        {kNone, 0.0f, -0.98f, 0.019999981f},  // -0.98 + 1
        {kNone, 0.0f, 1.02f, 0.019999981f},   // 1.02 - 1
        {kNone, 0.0f, 0.0f, -1.0f},           // mean_z 0 counts as face up
        {kFiltX, Next(0.3f, -1), -0.98f, 0.019999981f},
        {kFiltX, 0.3f, -0.98f, 0.0f},  // 0.300000012 is not below 0.3
        {kFiltX, -0.3f, -0.98f, 0.0f},
        {kFiltY, Next(0.3f, -1), -0.98f, 0.019999981f},
        {kFiltY, 0.3f, -0.98f, 0.0f},
        {kFiltY, -0.3f, -0.98f, 0.0f},
        {kVarX, 0.02f, -0.98f, 0.019999981f},  // 0.0199999996 < 0.02
        {kVarX, Next(0.02f, 1), -0.98f, 0.0f},
        {kVarY, 0.02f, -0.98f, 0.019999981f},
        {kVarY, Next(0.02f, 1), -0.98f, 0.0f},
        {kVarZ, 0.02f, -0.98f, 0.019999981f},
        {kVarZ, Next(0.02f, 1), -0.98f, 0.0f},
        // After a jump made face down, the point still gives its own offset.
        {kFace, -1.0f, -0.98f, 0.019999981f},
        {kFace, -1.0f, 1.02f, 0.019999981f},
    };
    for (const Case &c : cases) {
        AccCaliResetForNewProcess();
        AccCaliState &s = State();
        s.use_default_face = false;
        AccCaliCall call = {};
        switch (c.input) {
            case kNone:
                break;
            case kFiltX:
                s.filt_x = c.value;
                break;
            case kFiltY:
                s.filt_y = c.value;
                break;
            case kVarX:
                call.var_x = c.value;
                break;
            case kVarY:
                call.var_y = c.value;
                break;
            case kVarZ:
                call.var_z = c.value;
                break;
            case kFace:
                s.face_sign = static_cast<int32_t>(c.value);
                break;
        }
        float settled = 0.0f, var_max = 0.0f;
        ASSERT_TRUE(RunStillStage(0.0f, 0.0f, c.mean_z, &settled, &var_max, &call));
        EXPECT_EQ(s.offset_z, c.offset_z) << c.input << " " << c.value << " " << c.mean_z;
        EXPECT_EQ(s.prev_mean.z, c.mean_z);
    }

    // With the default face too, a face-down history does not flip the seed.
    AccCaliResetForNewProcess();
    State().face_sign = -1;
    float settled = 0.0f, var_max = 0.0f;
    ASSERT_TRUE(RunStillStage(0.0f, 0.6f, 0.83f, &settled, &var_max));
    EXPECT_EQ(State().offset_z, 0.029999971f);
}

TEST_F(StillStageTest, NormalisationScalesXYBelowOneG) {
    State().acc_count = 5;
    State().sum_z = 2.0f;
    float settled = 0.0f, var_max = 0.0f;
    AccCaliCall call = {};
    ASSERT_TRUE(RunStillStage(0.8f, 0.8f, 0.1f, &settled, &var_max, &call));
    // 0.9999 x 0.8 / 1.1313709 = 0.7070361
    EXPECT_EQ(State().prev_mean.x, 0.70703608f);
    EXPECT_EQ(State().prev_mean.y, 0.70703608f);
    EXPECT_EQ(State().prev_mean.z, 0.1f);
    EXPECT_EQ(call.gz2, 0.0f);
    EXPECT_EQ(State().acc_count, 0);
    EXPECT_EQ(State().sum_z, 0.0f);
}

TEST_F(StillStageTest, NonFiniteMeansSkipTheStage) {
    State().prev_mean.z = 1.0f;
    State().acc_count = 5;
    float settled = 9.0f, var_max = 0.0f;
    EXPECT_TRUE(RunStillStage(NAN, 0.0f, 1.0f, &settled, &var_max));
    EXPECT_EQ(settled, 0.0f);
    EXPECT_EQ(State().acc_count, 5);
    EXPECT_EQ(State().prev_mean.z, 1.0f);
}

}  // namespace
}  // namespace enginetest
