// Filters, window, stillness gate, restart and reset.
#include <math.h>

#include <string>

#include "engine_fixture.h"
#include "support/fake_platform.h"

namespace enginetest {
namespace {

using FrontEndTest = EngineTest;

TEST_F(FrontEndTest, FirstFilterCallFollowsOrHalvesBySizeOfDeviation) {
    struct Case {
        float x;
        float dev;
        float filt;
    } cases[] = {
        // 0.01 x 1.0: the averages agree, alpha is exactly 1.
        {1.0f, 0.01f, 1.0f},
        // 0.01 x 0.005 = 0.00005 < 0.0001: alpha is 0.5.
        {0.005f, 0.00005f, 0.0025f},
        // 0.01 x 0.01 gives the float nearest 0.0001, which is below the
        // double 0.0001: alpha 0.5. The next float up for x gives the next
        // float up for the averages: alpha 1.
        {0.01f, 0.0001f, 0.005f},
        {0x1.47ae16p-7f, 0x1.a36e3p-14f, 0x1.47ae16p-7f},
    };
    for (const Case &c : cases) {
        AccCaliResetForNewProcess();
        AccCaliResult r = {};
        Update(c.x, 0.0f, 0.0f, &r);
        EXPECT_EQ(State().dev_x, c.dev) << c.x;
        EXPECT_EQ(State().absdev_x, c.dev) << c.x;
        EXPECT_EQ(State().filt_x, c.filt) << c.x;
    }
}

// x in raw counts as the daemon converts it; expected values worked out by hand
// (0.99 x dev + 0.01 x d in double, one rounding to float).
TEST_F(FrontEndTest, FilterRoundsOnceToFloatCallByCall) {
    struct Step {
        int32_t counts;
        float filt, dev, absdev;
    } steps[] = {
        {3000, 0x1.393ee2p-2f, 0x1.90f454p-9f, 0x1.90f454p-9f},
        {2500, 0x1.14155cp-2f, 0x1.4a1e7ep-9f, 0x1.cfc546p-9f},
        {-1200, 0x1.8de8dap-3f, -0x1.75e6bap-10f, 0x1.e67362p-8f},
        {800, 0x1.48bffap-3f, -0x1.4cd274p-9f, 0x1.15ba74p-7f},
        {4000, 0x1.4aa18ap-3f, -0x1.526d08p-15f, 0x1.6400a6p-7f},
        {3900, 0x1.a048a4p-3f, 0x1.3066ep-9f, 0x1.adda0cp-7f},
        {3950, 0x1.0ab32cp-2f, 0x1.196e06p-8f, 0x1.eaedbcp-7f},
        {-100, 0x1.e4937ep-3f, 0x1.94fadap-10f, 0x1.1f5a3p-6f},
    };
    AccCaliResult r = {};
    for (const Step &st : steps) {
        Update(static_cast<float>(st.counts) / 9807.0f, 0.0f, 1.0f, &r);
        EXPECT_EQ(State().filt_x, st.filt) << st.counts;
        EXPECT_EQ(State().dev_x, st.dev) << st.counts;
        EXPECT_EQ(State().absdev_x, st.absdev) << st.counts;
    }
}

TEST_F(FrontEndTest, AlternatingDeviationsSmoothAndSteadyOnesFollow) {
    AccCaliResult r = {};
    // Steady input: after the first call the filter sits on it.
    for (int i = 0; i < 5; ++i) {
        Update(0.5f, 0.0f, 0.0f, &r);
    }
    EXPECT_EQ(State().filt_x, 0.5f);
    // Noise around 0.5 moves the output much less than the noise itself.
    for (int i = 0; i < 40; ++i) {
        Update(i % 2 ? 0.6f : 0.4f, 0.0f, 0.0f, &r);
    }
    EXPECT_LT(fabsf(State().filt_x - 0.5f), 0.05f);
}

TEST_F(FrontEndTest, WindowFillsOnCall20AndEvery21stCallStoresNothing) {
    AccCaliResult r = {};
    for (int call = 1; call <= 19; ++call) {
        Update(0.0f, 0.0f, static_cast<float>(call), &r);
        EXPECT_FALSE(State().win_full) << call;
        EXPECT_EQ(State().still_count, 0) << call;  // no variance yet
    }
    // Call 20 completes the window and evaluates it on the same call.
    AccCaliResetForNewProcess();
    for (int call = 1; call <= 20; ++call) {
        Update(0.0f, 0.0f, 1.0f, &r);
    }
    EXPECT_TRUE(State().win_full);
    EXPECT_EQ(State().win_count, 20);
    EXPECT_EQ(State().still_count, 1);

    // Call 21: wraps without storing, filters still run, still_count advances.
    const float filt_before = State().filt_z;
    Update(0.0f, 0.0f, 3.0f, &r);
    EXPECT_EQ(State().win_count, 0);
    EXPECT_TRUE(State().win_full);
    EXPECT_NE(State().filt_z, filt_before);
    for (int i = 0; i < kAccWindowSize; ++i) {
        EXPECT_EQ(State().win_z[i], 1.0f) << i;
    }
    EXPECT_EQ(State().still_count, 2);

    // Call 22 overwrites slot 0.
    Update(0.0f, 0.0f, 1.5f, &r);
    EXPECT_EQ(State().win_count, 1);
    EXPECT_EQ(State().win_z[0], 1.5f);
}

TEST_F(FrontEndTest, WindowStatisticsSumInIndexOrder) {
    float equal[kAccWindowSize];
    for (float &v : equal) {
        v = 1.02f;
    }
    // 20 equal values: the float sums leave a tiny non-zero variance.
    const float v = WindowVariance(equal);
    EXPECT_NE(v, 0.0f);
    EXPECT_LT(fabsf(v), 1e-5f);

    float ramp[kAccWindowSize];
    for (int i = 0; i < kAccWindowSize; ++i) {
        ramp[i] = static_cast<float>(i);
    }
    EXPECT_EQ(WindowMean(ramp), 9.5f);
    EXPECT_EQ(WindowVariance(ramp), 35.0f);  // (2470 - 190 x 9.5) / 19

    // A noisy window in raw counts: (m x 20) x m is rounded in that order;
    // m x m first would give 0x1.e6a1bp-10.
    const int32_t counts[kAccWindowSize] = {9424, 9267, 10498, 10155, 9271, 10291, 9847,
                                            9218, 9345, 9889,  9763,  9305, 9120,  9861,
                                            9603, 9289, 9928,  10270, 9346, 10069};
    float noisy[kAccWindowSize];
    for (int i = 0; i < kAccWindowSize; ++i) {
        noisy[i] = static_cast<float>(counts[i]) / 9807.0f;
    }
    EXPECT_EQ(WindowVariance(noisy), 0x1.e6a86cp-10f);
}

// Windows of +-a pairs (mean exactly 0) whose variance is exactly the float
// nearest 0.02, and the float just above it.
TEST_F(FrontEndTest, StillnessBoundaryIsTheDoubleTwoHundredths) {
    struct Case {
        float a, b;
        float variance;
        int32_t still_count;
    } cases[] = {
        {0x1.1a4c1ep-3f, 0x1.1a4c22p-3f, 0.02f, 1},
        {0x1.1a4c1cp-3f, 0x1.1a4c32p-3f, 0x1.47ae16p-6f, 0},
    };
    ASSERT_GT(cases[1].variance, 0.02f);
    for (const Case &c : cases) {
        AccCaliResetForNewProcess();
        float win[kAccWindowSize];
        AccCaliResult r = {};
        for (int i = 0; i < kAccWindowSize; ++i) {
            const float mag = i >= 18 ? c.b : c.a;
            win[i] = i % 2 ? -mag : mag;
            Update(win[i], 0.0f, 0.0f, &r);
        }
        ASSERT_EQ(WindowVariance(win), c.variance);
        EXPECT_EQ(State().still_count, c.still_count) << c.variance;
    }
}

TEST_F(FrontEndTest, NanVarianceGivesZeroMaximumWhichCountsAsStill) {
    AccCaliResult r = {};
    AccCaliCall call = {};
    UpdateSeeing(NAN, 0.0f, 1.0f, &r, &call);
    for (int i = 1; i < kAccWindowSize; ++i) {
        UpdateSeeing(0.0f, 0.0f, 1.0f, &r, &call);
    }
    EXPECT_TRUE(isnan(State().filt_x));  // propagates until a reset
    EXPECT_EQ(State().still_count, 1);
    EXPECT_EQ(call.var_max, 0.0f);

    // Equal variances: the maximum is that value.
    AccCaliResetForNewProcess();
    for (int i = 0; i < kAccWindowSize; ++i) {
        const float v = i % 2 ? 0.1f : -0.1f;
        UpdateSeeing(v, v, v, &r, &call);
    }
    EXPECT_EQ(call.var_max, call.var_x);
    EXPECT_EQ(call.var_y, call.var_x);
    EXPECT_GT(call.var_max, 0.0f);
}

TEST_F(FrontEndTest, NotStillEvaluationClearsLongWindowButKeepsExtremes) {
    Feeder f;
    AccCaliRestart();
    f.SetPoint(0.0f, 0.0f, 1.0f);
    f.UntilStillOnPoint();  // first still point
    f.Calls(5);             // five same-orientation points
    ASSERT_EQ(State().acc_count, 5);
    ASSERT_EQ(State().maxz.z, 1.0f);

    // One wild sample makes every window for 20 calls not still. It must
    // land in a slot, not on the call of the cycle that stores nothing.
    auto wild = [&f]() {
        if (State().win_count == kAccWindowSize) {
            f.Call();
        }
        const AccSample s = {0.0f, 0.0f, 3.0f};
        f.code = AccCaliUpdate(&s, &f.result);
    };
    wild();
    EXPECT_EQ(State().still_count, 0);
    EXPECT_EQ(State().acc_count, 0);
    EXPECT_EQ(State().sum_z, 0.0f);
    EXPECT_EQ(State().sum_zz, 0.0f);
    EXPECT_FALSE(State().pair_found);
    EXPECT_EQ(State().maxz.z, 1.0f);
    EXPECT_EQ(State().minz.z, 1.0f);
    EXPECT_EQ(State().prev_mean.z, 1.0f);

    // After a restart, calls 20 to 28 are nine still evaluations; call 29
    // stores its sample in slot 7 (call 21 stored nothing).
    AccCaliRestart();
    f.Calls(28);
    ASSERT_EQ(State().still_count, 9);
    wild();
    EXPECT_EQ(State().still_count, 0);
    EXPECT_EQ(State().prev_mean.z, 0.0f);  // the still stage never ran

    // Ten in a row hand over on the tenth.
    AccCaliRestart();
    f.Calls(28);
    ASSERT_EQ(State().still_count, 9);
    EXPECT_EQ(State().prev_mean.z, 0.0f);
    f.Call();
    EXPECT_EQ(State().still_count, 10);
    EXPECT_EQ(State().prev_mean.z, 1.0f);  // first still point recorded
}

class RestartTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        world_.Install();
    }
    void TearDown() override {
        fake::World::Uninstall();
        EngineTest::TearDown();
    }
    fake::World world_;
};

TEST_F(RestartTest, TwoRestartsLogTwiceWithOneBannerAndResetOnce) {
    const std::string banner = "tavrin ---ACC_CALI Modifyed on 20161222--\n";
    const std::string restart = "tavrin acc restart \n";
    AccCaliResult r = {};
    for (int i = 0; i < 25; ++i) {
        Update(0.1f, 0.2f, 0.9f, &r);
    }
    AccCaliRestart();
    AccCaliRestart();
    ASSERT_EQ(world_.log.lines.size(), 3u);
    EXPECT_EQ(world_.log.lines[0], banner);
    EXPECT_EQ(world_.log.lines[1], restart);
    EXPECT_EQ(world_.log.lines[2], restart);
    // Nothing is cleared before the next update.
    EXPECT_TRUE(State().reset_pending);
    EXPECT_TRUE(State().win_full);

    Update(0.0f, 0.0f, 1.0f, &r);
    EXPECT_FALSE(State().reset_pending);
    EXPECT_EQ(State().win_count, 1);  // reset, then this call's sample
    EXPECT_FALSE(State().win_full);
    EXPECT_EQ(State().win_z[0], 1.0f);
    EXPECT_EQ(State().win_z[1], 0.0f);
    EXPECT_EQ(State().filt_z, 1.0f);  // first call after a reset
    EXPECT_FALSE(State().use_default_face);

    // A later restart in the same process logs no banner.
    AccCaliRestart();
    ASSERT_EQ(world_.log.lines.size(), 4u);
    EXPECT_EQ(world_.log.lines[3], restart);
    EXPECT_EQ(world_.log.Count(banner), 1);
}

TEST_F(RestartTest, ResetKeepsFaceSettingSeedFlagAndBannerState) {
    EXPECT_EQ(SetDefaultFaceUp(-1), 1);
    State().seeded_from_default = true;
    AccCaliResult r = {};
    for (int round = 0; round < 3; ++round) {
        AccCaliRestart();
        Update(0.0f, 0.0f, 1.0f, &r);
        EXPECT_EQ(State().default_face_up, -1);
        EXPECT_TRUE(State().seeded_from_default);
        EXPECT_FALSE(State().cali_banner_pending);
        EXPECT_FALSE(State().use_default_face);
    }
    // A new process finds everything at its start values again.
    AccCaliResetForNewProcess();
    EXPECT_EQ(State().default_face_up, 1);
    EXPECT_TRUE(State().use_default_face);
    EXPECT_TRUE(State().cali_banner_pending);
    EXPECT_FALSE(State().seeded_from_default);
    AccCaliRestart();
    EXPECT_EQ(world_.log.Count("tavrin ---ACC_CALI Modifyed on 20161222--\n"), 2);
}

}  // namespace
}  // namespace enginetest
