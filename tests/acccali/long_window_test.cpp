// Long still window: extreme-point pairs and the 1000-point evaluation.
#include <math.h>

#include "engine_fixture.h"

namespace enginetest {
namespace {

using LongWindowTest = EngineTest;

// Same orientation: previous point (0.79, 0, 0.66), current one just below.
void PrimeSlowTilt(int32_t acc_count) {
    AccCaliState &s = g_acc_cali;
    s.use_default_face = 0;
    s.prev_mean_x = 0.79f;
    s.prev_mean_z = 0.66f;
    s.maxz_z = 1.05f;
    s.minz_x = 0.79f;
    s.minz_z = 0.66f;
    s.acc_count = acc_count;
    s.filt_z = 0.65f;
}

TEST_F(LongWindowTest, SlowTiltPairsWithTheHighestPointInStrictMode) {
    PrimeSlowTilt(3);
    float settled = 0.0f, var_max = 0.0f;
    ASSERT_TRUE(AccCaliStillStage(0.8f, 0.0f, 0.65f, &settled, &var_max));
    EXPECT_EQ(g_acc_cali.offset_z, 0.049999982f);
    EXPECT_EQ(g_acc_cali.face_sign, 1);
    ASSERT_EQ(g_acc_cali.hist_count, 1);
    EXPECT_EQ(g_acc_cali.offset_hist[0], 0.049999982f);
    EXPECT_EQ(g_acc_cali.acc_count, 0);  // the accumulation restarts
    EXPECT_EQ(g_acc_cali.pair_found, 0);
    EXPECT_EQ(g_acc_cali.prev_mean_x, 0.8f);

    // The same call as the first point of an accumulation forms no pair: the
    // extremes are set to it.
    AccCaliResetForNewProcess();
    PrimeSlowTilt(0);
    ASSERT_TRUE(AccCaliStillStage(0.8f, 0.0f, 0.65f, &settled, &var_max));
    EXPECT_EQ(g_acc_cali.acc_count, 1);
    EXPECT_EQ(g_acc_cali.maxz_z, 0.65f);
    EXPECT_EQ(g_acc_cali.hist_count, 0);
    EXPECT_EQ(g_acc_cali.offset_z, 0.0f);
}

TEST_F(LongWindowTest, EqualZKeepsTheEarlierExtremeAndStillPairs) {
    AccCaliState &s = g_acc_cali;
    s.use_default_face = 0;
    s.prev_mean_x = 0.1f;
    s.prev_mean_z = 0.5f;
    s.minz_x = 0.1f;
    s.minz_z = 0.5f;
    s.maxz_z = 0.75f;
    s.acc_count = 2;
    float settled = 0.0f, var_max = 0.0f;
    ASSERT_TRUE(AccCaliStillStage(0.2f, 0.0f, 0.5f, &settled, &var_max));
    EXPECT_EQ(s.minz_x, 0.1f);  // the earlier point stays the lowest
    EXPECT_EQ(s.acc_count, 0);  // above_min = 0, below_max 0.25: a pair ran
}

TEST_F(LongWindowTest, ThousandEqualPointsExtendAHistoryButNeverStartOne) {
    // Turn over once to get one entry, then stay at (0, 0, 1.02).
    Feeder f;
    AccCaliRestart();
    f.SetPoint(0.0f, 0.0f, -0.95f);
    f.UntilStillOnPoint();
    f.SetPoint(0.0f, 0.0f, 1.02f);
    f.UntilStillOnPoint();
    ASSERT_EQ(g_acc_cali.hist_count, 1);
    ASSERT_EQ(g_acc_cali.face_sign, 1);
    const float first = g_acc_cali.offset_hist[0];
    ASSERT_NE(first, 0.019999981f);

    while (g_acc_cali.acc_count < 999) {
        f.Call();
    }
    EXPECT_EQ(g_acc_cali.offset_z, first);
    f.Call();
    EXPECT_EQ(g_acc_cali.acc_count, 0);
    EXPECT_EQ(g_acc_cali.offset_z, 0.019999981f);  // 1.02 - 1
    EXPECT_EQ(f.result.offset_z, 0.019999981f);
    ASSERT_EQ(g_acc_cali.hist_count, 2);
    EXPECT_EQ(g_acc_cali.offset_hist[1], 0.019999981f);

    // With an empty history the estimate changes offset_z only. At
    // (0.4, 0, 0.95) the first still point is not level enough to seed.
    AccCaliRestart();
    f.SetPoint(0.4f, 0.0f, 0.95f);
    EXPECT_EQ(f.UntilStillOnPoint(), 0);
    EXPECT_EQ(g_acc_cali.offset_z, 0.0f);
    int calls = 0;
    while (g_acc_cali.acc_count < 999) {
        EXPECT_EQ(f.Call(), 0);
        ++calls;
    }
    EXPECT_EQ(calls, 999);
    EXPECT_EQ(f.Call(), 1);
    EXPECT_EQ(g_acc_cali.offset_z, 0x1.124ee0p-5f);  // 0.95 - sqrt(0.84) = 0.03348488
    EXPECT_EQ(g_acc_cali.hist_count, 0);
    EXPECT_EQ(g_acc_cali.acc_count, 0);
}

// x drifts by 0.0003 g per call at constant z: every window is still and in
// the same orientation, but over 1000 points x spans 0.3 g (variance about
// 0.0075, above 0.004 and above the blend's upper level).
TEST_F(LongWindowTest, WideLongWindowGivesNoEstimateButSetsTheVarianceLevel) {
    AccCaliRestart();
    AccCaliResult r = {};
    int k = 0;
    auto call = [&]() {
        const AccSample s = {static_cast<float>(k) * 0.0003f, 0.0f, 0.9f};
        ++k;
        return AccCaliUpdate(&s, &r);
    };
    while (g_acc_cali.prev_mean_z == 0.0f) {
        call();
    }
    const float offset = g_acc_cali.offset_z;
    ASSERT_NE(offset, 0.0f);
    while (g_acc_cali.acc_count < 999) {
        call();
        ASSERT_EQ(g_acc_cali.still_count, kAccStillCalls);
    }
    EXPECT_NE(r.z_out, 0.9f - offset);  // window variance: tilt estimate
    call();
    EXPECT_EQ(g_acc_cali.acc_count, 0);
    EXPECT_EQ(g_acc_cali.offset_z, offset);
    EXPECT_EQ(r.z_out, 0.9f - offset);  // long-window variance: raw minus offset
}

TEST_F(LongWindowTest, NormalisedPointsNeverAccumulateMoreThanOne) {
    Feeder f;
    AccCaliRestart();
    f.SetPoint(0.8f, 0.8f, 0.1f);
    f.UntilStillOnPoint();
    for (int i = 0; i < 50; ++i) {
        f.Call();
        EXPECT_EQ(g_acc_cali.acc_count, 1);
    }
}

}  // namespace
}  // namespace enginetest
