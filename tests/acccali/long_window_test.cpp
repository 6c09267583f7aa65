// Long still window: extreme-point pairs and the 1000-point evaluation.
#include <math.h>

#include "engine_fixture.h"

namespace enginetest {
namespace {

using LongWindowTest = EngineTest;

// Same orientation: previous point (0.79, 0, 0.66), current one just below.
void PrimeSlowTilt(int32_t acc_count) {
    AccCaliState &s = State();
    s.use_default_face = false;
    s.prev_mean.x = 0.79f;
    s.prev_mean.z = 0.66f;
    s.maxz.z = 1.05f;
    s.minz.x = 0.79f;
    s.minz.z = 0.66f;
    s.acc_count = acc_count;
    s.filt_z = 0.65f;
}

TEST_F(LongWindowTest, SlowTiltPairsWithTheHighestPointInStrictMode) {
    PrimeSlowTilt(3);
    float settled = 0.0f, var_max = 0.0f;
    ASSERT_TRUE(RunStillStage(0.8f, 0.0f, 0.65f, &settled, &var_max));
    EXPECT_EQ(State().offset_z, 0.049999982f);
    EXPECT_EQ(State().face_sign, 1);
    ASSERT_EQ(State().hist_count, 1);
    EXPECT_EQ(State().offset_hist[0], 0.049999982f);
    EXPECT_EQ(State().acc_count, 0);  // the accumulation restarts
    EXPECT_FALSE(State().pair_found);
    EXPECT_EQ(State().prev_mean.x, 0.8f);

    // The same call as the first point of an accumulation forms no pair: the
    // extremes are set to it.
    AccCaliResetForNewProcess();
    PrimeSlowTilt(0);
    ASSERT_TRUE(RunStillStage(0.8f, 0.0f, 0.65f, &settled, &var_max));
    EXPECT_EQ(State().acc_count, 1);
    EXPECT_EQ(State().maxz.z, 0.65f);
    EXPECT_EQ(State().hist_count, 0);
    EXPECT_EQ(State().offset_z, 0.0f);
}

TEST_F(LongWindowTest, EqualZKeepsTheEarlierExtremeAndStillPairs) {
    AccCaliState &s = State();
    s.use_default_face = false;
    s.prev_mean.x = 0.1f;
    s.prev_mean.z = 0.5f;
    s.minz.x = 0.1f;
    s.minz.z = 0.5f;
    s.maxz.z = 0.75f;
    s.acc_count = 2;
    float settled = 0.0f, var_max = 0.0f;
    ASSERT_TRUE(RunStillStage(0.2f, 0.0f, 0.5f, &settled, &var_max));
    EXPECT_EQ(s.minz.x, 0.1f);  // the earlier point stays the lowest
    EXPECT_EQ(s.acc_count, 0);  // above_min = 0, below_max 0.25: a pair ran
}

// Same-orientation calls from a primed stay: which extreme point pairs with
// the current one, at what distance, and that the pair goes to the solver in
// strict mode. Points are (x, 0, z); the current point lies within 0.2 in Z
// of the previous one.
TEST_F(LongWindowTest, PairsFormOnlyWithTheOppositeExtremeBeyondTwoTenths) {
    struct Pt {
        float x, z;
    };
    struct Case {
        const char *name;
        Pt prev, maxz, minz, cur;
        bool paired;  // the solver ran and the accumulation restarted
        float offset_z;
        float maxz_x_after;  // the max point's x after the call
    } cases[] = {
        // Rising: the current point is the highest and 0.4 above the lowest;
        // (0.8, 0, 0.65) and (0, 0, 1.05) pair as kBothUp: 0.05.
        {"rising",
         {0.3f, 0.95f},
         {0.3f, 0.95f},
         {0.8f, 0.65f},
         {0.0f, 1.05f},
         true,
         0.049999982f,
         0.0f},
        // Below the highest by exactly the float nearest 0.2 (above the double
        // 0.2): a pair; one float less: none. (1, 0, z) points never solve.
        {"below max 0.2", {1.0f, 0.1f}, {1.0f, 0.2f}, {1.0f, 0.1f}, {1.0f, 0.0f}, true, 0.0f, 1.0f},
        {"below max under 0.2",
         {1.0f, 0.1f},
         {1.0f, 0x1.999998p-3f},
         {1.0f, 0.1f},
         {1.0f, 0.0f},
         false,
         0.0f,
         1.0f},
        {"above min 0.2", {1.0f, 0.1f}, {1.0f, 0.1f}, {1.0f, 0.0f}, {1.0f, 0.2f}, true, 0.0f, 1.0f},
        {"above min under 0.2",
         {1.0f, 0.1f},
         {1.0f, 0.1f},
         {1.0f, 0.0f},
         {1.0f, 0x1.999998p-3f},
         false,
         0.0f,
         1.0f},
        // Equal to the highest z: the earlier max point stays, and the
        // current point still counts as the highest (0.25 above the lowest).
        {"equal to max",
         {0.1f, 0.7f},
         {0.1f, 0.75f},
         {0.1f, 0.5f},
         {0.2f, 0.75f},
         true,
         0.0f,
         0.1f},
        // Strict mode: the best pairing (about 0) is 0.1 from the next one,
        // which is not above 0.08 x 2.1; the normal mode would take 0.05.
        {"strict refuses",
         {0.99f, 0.2f},
         {0.0f, 1.05f},
         {0.99f, 0.2f},
         {0x1.ff5c0ep-1f, 0.1f},
         true,
         0.0f,
         0.0f},
    };
    for (const Case &c : cases) {
        AccCaliResetForNewProcess();
        AccCaliState &s = State();
        s.use_default_face = false;
        s.prev_mean.x = c.prev.x;
        s.prev_mean.z = c.prev.z;
        s.maxz.x = c.maxz.x;
        s.maxz.z = c.maxz.z;
        s.minz.x = c.minz.x;
        s.minz.z = c.minz.z;
        s.acc_count = 3;
        float settled = 0.0f, var_max = 0.0f;
        ASSERT_TRUE(RunStillStage(c.cur.x, 0.0f, c.cur.z, &settled, &var_max)) << c.name;
        EXPECT_EQ(s.acc_count, c.paired ? 0 : 4) << c.name;
        EXPECT_EQ(s.offset_z, c.offset_z) << c.name;
        EXPECT_EQ(s.hist_count, c.offset_z != 0.0f ? 1 : 0) << c.name;
        EXPECT_EQ(s.maxz.x, c.maxz_x_after) << c.name;
        EXPECT_FALSE(s.pair_found) << c.name;
    }
}

TEST_F(LongWindowTest, ThousandEqualPointsExtendAHistoryButNeverStartOne) {
    // Turn over once to get one entry, then stay at (0, 0, 1.02).
    Feeder f;
    AccCaliRestart();
    f.SetPoint(0.0f, 0.0f, -0.95f);
    f.UntilStillOnPoint();
    f.SetPoint(0.0f, 0.0f, 1.02f);
    f.UntilStillOnPoint();
    ASSERT_EQ(State().hist_count, 1);
    ASSERT_EQ(State().face_sign, 1);
    const float first = State().offset_hist[0];
    ASSERT_NE(first, 0.019999981f);

    while (State().acc_count < 999) {
        f.Call();
    }
    EXPECT_EQ(State().offset_z, first);
    f.Call();
    EXPECT_EQ(State().acc_count, 0);
    EXPECT_EQ(State().offset_z, 0.019999981f);  // 1.02 - 1
    EXPECT_EQ(f.result.offset_z, 0.019999981f);
    ASSERT_EQ(State().hist_count, 2);
    EXPECT_EQ(State().offset_hist[1], 0.019999981f);

    // With an empty history the estimate changes offset_z only. At
    // (0.4, 0, 0.95) the first still point is not level enough to seed.
    AccCaliRestart();
    f.SetPoint(0.4f, 0.0f, 0.95f);
    EXPECT_EQ(f.UntilStillOnPoint(), 0);
    EXPECT_EQ(State().offset_z, 0.0f);
    int calls = 0;
    while (State().acc_count < 999) {
        EXPECT_EQ(f.Call(), 0);
        ++calls;
    }
    EXPECT_EQ(calls, 999);
    EXPECT_EQ(f.Call(), 1);
    EXPECT_EQ(State().offset_z, 0x1.124ee0p-5f);  // 0.95 - sqrt(0.84) = 0.03348488
    EXPECT_EQ(State().hist_count, 0);
    EXPECT_EQ(State().acc_count, 0);
}

// Every window is still and in the same orientation, but over 1000 points one
// axis varies by more than the long window allows (variance above 0.004 and
// above the blend's upper level): x or y drifts by 0.0003 g per call (0.3 g
// in all, variance about 0.0075); z steps between 0.9 and 1.09 every 100 calls
// (less than 0.2 apart, so no pair forms; variance about 0.009).
TEST_F(LongWindowTest, WideLongWindowGivesNoEstimateButSetsTheVarianceLevel) {
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        AccCaliResetForNewProcess();
        AccCaliRestart();
        AccCaliResult r = {};
        AccSample s = {};
        int k = 0;
        auto call = [&]() {
            const float drift = static_cast<float>(k) * 0.0003f;
            s = AccSample{axis == 0 ? drift : 0.0f, axis == 1 ? drift : 0.0f,
                          axis == 2 && (k / 100) % 2 ? 1.09f : 0.9f};
            ++k;
            return AccCaliUpdate(&s, &r);
        };
        while (State().prev_mean.z == 0.0f) {
            call();
        }
        const float offset = State().offset_z;
        ASSERT_NE(offset, 0.0f);
        while (State().acc_count < 999) {
            call();
            ASSERT_EQ(State().still_count, kAccStillCalls);
        }
        EXPECT_NE(r.z_out, s.z - offset);  // window variance: tilt estimate
        call();
        EXPECT_EQ(State().acc_count, 0);
        EXPECT_EQ(State().offset_z, offset);
        EXPECT_EQ(r.z_out, s.z - offset);  // long-window variance: raw minus offset
    }
}

// The 1000-point window gives an estimate only below 0.004: the float
// nearest 0.004 (0.0040000002) is refused, the float below it accepted.
// 999 points at (0, 0, 1.25) are in the sums; sum_xx makes long_var_x the
// chosen value once the 1000th point (with x = 0) is added.
TEST_F(LongWindowTest, ThousandPointsGiveAnEstimateOnlyBelowFourThousandths) {
    for (const float var : {Next(0.004f, -1), 0.004f}) {
        AccCaliResetForNewProcess();
        AccCaliState &s = State();
        s.prev_mean.z = 1.25f;
        s.face_sign = 1;
        s.acc_count = kAccLongWindowPoints - 1;
        s.maxz.z = 1.25f;
        s.minz.z = 1.25f;
        s.sum_z = 1248.75f;     // 999 x 1.25
        s.sum_zz = 1560.9375f;  // 999 x 1.5625
        // (1000 x sum_xx) / 999000 == var in float for this sum_xx.
        float sum_xx = var * 999.0f;
        while ((1000.0f * sum_xx) / 999000.0f < var) {
            sum_xx = Next(sum_xx, 1);
        }
        while ((1000.0f * sum_xx) / 999000.0f > var) {
            sum_xx = Next(sum_xx, -1);
        }
        ASSERT_EQ((1000.0f * sum_xx) / 999000.0f, var);
        s.sum_xx = sum_xx;
        float settled = 0.0f, var_max = 0.0f;
        ASSERT_TRUE(RunStillStage(0.0f, 0.0f, 1.25f, &settled, &var_max));
        EXPECT_EQ(var_max, var);
        EXPECT_EQ(s.acc_count, 0);
        EXPECT_EQ(s.offset_z, var < 0.004f ? 0.25f : 0.0f) << var;
    }
}

// In strict mode the two nearest pairings must be told apart by more than
// 0.04 of the spread. Reference (0, 0, 1.05), current and previous point
// (x, 0, 0.75): at x = 0.3838 the gap is 0.0398 of the spread, refused; at
// x = 0.3862 it is 0.0404, accepted. Both pass in normal mode.
TEST_F(LongWindowTest, StrictPairsNeedAGapAboveFourHundredthsOfTheSpread) {
    for (const float x : {0.3838f, 0.3862f}) {
        for (const bool strict : {false, true}) {
            AccCaliResetForNewProcess();
            State().prev_mean.x = x;
            State().prev_mean.z = 0.75f;
            const bool accepted = Solve({0.0f, 0.0f, 1.05f}, {x, 0.0f, 0.75f}, strict);
            EXPECT_EQ(accepted, !strict || x > 0.385f) << x << " " << strict;
            EXPECT_EQ(State().face_sign, accepted ? 1 : 0);
        }
    }
}

TEST_F(LongWindowTest, NormalisedPointsNeverAccumulateMoreThanOne) {
    Feeder f;
    AccCaliRestart();
    f.SetPoint(0.8f, 0.8f, 0.1f);
    f.UntilStillOnPoint();
    for (int i = 0; i < 50; ++i) {
        f.Call();
        EXPECT_EQ(State().acc_count, 1);
    }
}

}  // namespace
}  // namespace enginetest
