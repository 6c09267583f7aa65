// The scores of a run: the marks that zcal-sim's summary and zcal-fleet's
// lines and report are made of.
#include <gtest/gtest.h>
#include <math.h>

#include "desk/score.h"

namespace desk {
namespace {

TEST(Score, WithinOneStepIsOneStepExactly) {
    const double step = 0.0625;
    EXPECT_TRUE(WithinOneStep(0.0625, step));
    EXPECT_TRUE(WithinOneStep(-0.0625, step));
    EXPECT_FALSE(WithinOneStep(0.0625 * 1.0001, step));
    EXPECT_FALSE(WithinOneStep(-0.07, step));
    EXPECT_FALSE(WithinOneStep(0.125, step));  // two steps are a miss
    EXPECT_FALSE(WithinOneStep(0.0, 0.0));     // no step, no verdict
    EXPECT_DOUBLE_EQ(InSteps(0.2, 0.0625), 3.2);
    EXPECT_EQ(InSteps(0.2, 0.0), 0.0);
}

TEST(Score, MedianOfAnyOrder) {
    EXPECT_TRUE(isnan(Median({})));
    EXPECT_EQ(Median({7.0}), 7.0);
    EXPECT_EQ(Median({3.0, 1.0, 2.0}), 2.0);
    EXPECT_EQ(Median({4.0, 1.0, 3.0, 2.0}), 2.5);
    EXPECT_EQ(Median({-1.0, 10.0, 0.5, 0.25, 100.0}), 0.5);
}

TEST(Score, TheTemperatureWindowIsTheDaemons) {
    EXPECT_FALSE(OutsideTemperatureWindow(0.0f));
    EXPECT_FALSE(OutsideTemperatureWindow(50.0f));
    EXPECT_TRUE(OutsideTemperatureWindow(-0.198f));  // the reading just below 0 C
    EXPECT_TRUE(OutsideTemperatureWindow(50.002f));
    EXPECT_TRUE(OutsideTemperatureWindow(NAN));
    EXPECT_STREQ(ResultWord(1), "programmed");
    EXPECT_STREQ(ResultWord(0), "refused");
    EXPECT_STREQ(ResultWord(-1), "failed");
}

// A chip of step 1/16 g with a +0.2 g bias: programmed within a step at 100 s,
// a reboot that restores it, a reboot that loses it (data folder read-only)
// and a programming that brings it back at 900 s.
device::RunResult TwoReboots() {
    device::RunResult r;
    r.duration_us = 1000000000;
    r.step_g = 0.0625;
    r.bias_start_g = 0.2;
    r.final_residual_g = 0.0125;
    auto call = [](int64_t t_s, float tmpr, int result, double residual_after) {
        device::AozCall c;
        c.t_us = t_s * 1000000;
        c.tmpr = tmpr;
        c.result = result;
        c.residual_after_g = residual_after;
        return c;
    };
    r.aoz_calls = {call(50, 60.0f, -1, 0.2), call(80, 25.0f, -1, 0.2), call(100, 25.0f, 1, 0.0125),
                   call(200, 30.0f, 0, 0.0125), call(900, 25.0f, 1, 0.0125)};
    device::ProcessStart start, restored, lost;
    start.first_sample = true;
    start.residual_after_g = 0.2;
    restored.t_us = 300000000;
    restored.kind = lost.kind = "reboot";
    restored.accepted = restored.first_sample = restored.start_wrote = restored.has_expected = true;
    restored.first_sample_t_us = 300020000;
    restored.field_after = restored.field_expected = -3;
    restored.residual_after_g = 0.0125;
    lost.t_us = 500000000;
    lost.accepted = lost.first_sample = lost.has_expected = true;
    lost.first_sample_t_us = 500020000;
    lost.field_expected = -3;
    lost.field_power_on = lost.field_after = 0;
    lost.residual_after_g = 0.2;
    r.starts = {start, restored, lost};
    return r;
}

TEST(Score, ARunScoredWhole) {
    Score s = ScoreRun(TwoReboots());
    EXPECT_DOUBLE_EQ(s.start_steps, 3.2);
    EXPECT_DOUBLE_EQ(s.final_steps, 0.2);
    EXPECT_TRUE(s.within_one_step);
    EXPECT_FALSE(s.made_worse);
    EXPECT_EQ(s.programmed, 2);
    EXPECT_EQ(s.refused, 1);
    EXPECT_EQ(s.outside, 1);  // the call at 60 C, apart from
    EXPECT_EQ(s.failed, 1);   // the register access that failed at 25 C
    EXPECT_EQ(s.first_program_us, 100000000);
    EXPECT_EQ(s.reboots, 2);
    EXPECT_EQ(s.restored, 1);
    EXPECT_EQ(s.lost, 1);
    EXPECT_EQ(s.within_since_us, 900000000);  // out again from the lost reboot to 900 s
    EXPECT_STREQ(s.cause, "");
}

TEST(Score, WhyADeviceMissed) {
    device::RunResult r = TwoReboots();
    r.final_residual_g = 0.2;
    EXPECT_STREQ(ScoreRun(r).cause, "lost-at-reboot");
    EXPECT_EQ(ScoreRun(r).within_since_us, -1);
    r.starts.resize(1);
    EXPECT_STREQ(ScoreRun(r).cause, "other");
    r.final_field = 255;
    EXPECT_STREQ(ScoreRun(r).cause, "trim-field-end");
    r.final_field = 0;
    r.aoz_calls.resize(2);  // 60 C, then a failed access: never programmed
    EXPECT_STREQ(ScoreRun(r).cause, "outside-0-50C");
    r.aoz_calls.erase(r.aoz_calls.begin());
    EXPECT_STREQ(ScoreRun(r).cause, "programming-failed");
    r.aoz_calls[0].result = 0;
    EXPECT_STREQ(ScoreRun(r).cause, "refused-temperature");
    r.aoz_calls.clear();
    EXPECT_STREQ(ScoreRun(r).cause, "never-settled");
    r.final_residual_g = -0.25;
    EXPECT_TRUE(ScoreRun(r).made_worse);
}

}  // namespace
}  // namespace desk
