// The shipped scenarios, run whole: each must show what its --list line says,
// judged from the scenario's own physics (bias, trim step, temperatures,
// faults) rather than from an earlier run's numbers.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "desk/score.h"
#include "device/catalogue.h"
#include "tests/device/run_text.h"

namespace device {
namespace {

using support::ScratchDir;
using test::FileExists;

RunResult RunBuiltin(const char *name, const ScratchDir &dir) {
    Scenario sc;
    std::string err;
    RunResult res;
    EXPECT_TRUE(LoadScenario(name, &sc, &err)) << err;
    RunOptions opt;
    opt.data_dir = dir.path;
    EXPECT_TRUE(RunScenario(sc, opt, &res, &err)) << err;
    return res;
}

// The temperature rule applied to the calls in order: a call inside 0..50 C is
// programmed exactly when it is no farther from 25 C than the last call that
// passed the window, in single precision as the daemon compares them. Each
// new process starts from the AOZ file's temperature, or from 0 (any
// temperature in the window programs) without a file.
void ExpectTemperatureRule(const RunResult &r) {
    float pre = 0.0f;
    size_t next_start = 0;
    for (const AozCall &c : r.aoz_calls) {
        while (next_start < r.starts.size() && r.starts[next_start].t_us <= c.t_us) {
            const ProcessStart &ps = r.starts[next_start++];
            pre = ps.file_visible ? strtof(ps.file_text.c_str(), nullptr) : 0.0f;
        }
        float d = c.tmpr - 25.0f;
        if (d < -25.0f || d > 25.0f) {
            EXPECT_EQ(c.result, -1) << c.tmpr;
            continue;
        }
        bool closer = fabsf(c.tmpr - 25.0f) <= fabsf(pre - 25.0f);
        EXPECT_EQ(c.result, closer ? 1 : 0) << c.tmpr << " after " << pre;
        if (closer) {
            pre = c.tmpr;
        }
    }
}

bool WithinOneStep(const RunResult &r) {
    return fabs(r.final_residual_g) < r.step_g;
}

TEST(SimBuiltinScenarios, DeskProgramsWithinAStepAndTheRebootRestoresIt) {
    ScratchDir dir;
    RunResult r = RunBuiltin("desk", dir);
    // +0.20 g is 3.2 steps of 1/16 g: field 0 - 3.
    EXPECT_EQ(r.final_field, -3);
    EXPECT_DOUBLE_EQ(r.final_residual_g, 0.2 - 3 / 16.0);
    ASSERT_EQ(r.starts.size(), 2u);
    EXPECT_STREQ(r.starts[1].kind, "reboot");
    EXPECT_EQ(r.starts[1].field_power_on, 0);
    EXPECT_TRUE(desk::StartRestoredTrim(r.starts[1]));
    EXPECT_EQ(r.false_success, 0);
}

TEST(SimBuiltinScenarios, UpsideDownMovesTheTrimThroughTheSignAndTheGain) {
    ScratchDir dir;
    RunResult r = RunBuiltin("upside-down", dir);
    // -0.25 g with sensor_dir -1 and steps of 0.90625/16 g: 4.41 steps, so
    // the field goes from -89 by -4 (the daemon subtracts -1 x -4.41, rounded).
    EXPECT_EQ(r.sensor_dir, -1);
    EXPECT_EQ(r.final_field, -93);
    EXPECT_DOUBLE_EQ(r.final_residual_g, -0.25 + 4 * 0.90625 / 16.0);
    ASSERT_EQ(r.starts.size(), 2u);
    EXPECT_STREQ(r.starts[1].kind, "restart");
    EXPECT_TRUE(desk::StartRestoredTrim(r.starts[1]));
}

TEST(SimBuiltinScenarios, HotNeverPrograms) {
    ScratchDir dir;
    RunResult r = RunBuiltin("hot", dir);
    ASSERT_FALSE(r.aoz_calls.empty());
    EXPECT_EQ(r.programmed, 0);
    EXPECT_EQ(r.failed, static_cast<int>(r.aoz_calls.size()));
    EXPECT_DOUBLE_EQ(r.final_residual_g, 0.15);
    EXPECT_FALSE(r.aoz_file_at_end);
}

TEST(SimBuiltinScenarios, TemperatureOnlyEverProgramsCloserTo25) {
    ScratchDir dir;
    RunResult r = RunBuiltin("temperature", dir);
    ASSERT_GT(r.programmed, 0);
    ASSERT_GT(r.refused, 0);
    ExpectTemperatureRule(r);
    EXPECT_TRUE(WithinOneStep(r)) << r.final_residual_g;
}

TEST(SimBuiltinScenarios, WriteFailNeverSucceedsAndSavesNothing) {
    ScratchDir dir;
    RunResult r = RunBuiltin("write-fail", dir);
    ASSERT_FALSE(r.aoz_calls.empty());
    EXPECT_EQ(r.programmed, 0);
    EXPECT_EQ(r.false_success, 0);
    EXPECT_FALSE(r.aoz_file_at_end);
    // The reboot at 4 min put the power-on registers back.
    EXPECT_EQ(r.final_field, r.power_on_field);
}

TEST(SimBuiltinScenarios, ReadOnlyDataLosesTheTrimAtTheReboot) {
    ScratchDir dir;
    RunResult r = RunBuiltin("readonly-data", dir);
    EXPECT_GT(r.programmed, 0);
    EXPECT_FALSE(r.aoz_file_at_end);
    ASSERT_EQ(r.starts.size(), 2u);
    EXPECT_TRUE(r.starts[1].has_expected);
    EXPECT_FALSE(r.starts[1].start_wrote);
    EXPECT_EQ(r.starts[1].field_after, r.power_on_field);
    EXPECT_FALSE(desk::StartRestoredTrim(r.starts[1]));
    // Turned over again after the reboot, it is programmed anew.
    EXPECT_GT(r.aoz_calls.back().t_us, r.starts[1].t_us);
    EXPECT_TRUE(WithinOneStep(r)) << r.final_residual_g;
}

TEST(SimBuiltinScenarios, CarriedAndWarmingKeepsTheFirstProgramming) {
    ScratchDir dir;
    RunResult r = RunBuiltin("carried", dir);
    ASSERT_GT(r.programmed, 0);
    ExpectTemperatureRule(r);
    EXPECT_TRUE(WithinOneStep(r)) << r.final_residual_g;
}

TEST(SimBuiltinScenarios, GlitchesFailCallsButNeverReportFalseSuccess) {
    ScratchDir dir;
    RunResult r = RunBuiltin("glitches", dir);
    EXPECT_GT(r.ioctl_failures, 0u);
    EXPECT_EQ(r.false_success, 0);
    // The reboot with /data/misc missing loses the trim; the restart after
    // the folder is back restores it from the file saved before.
    ASSERT_EQ(r.starts.size(), 3u);
    EXPECT_FALSE(desk::StartRestoredTrim(r.starts[1]));
    EXPECT_TRUE(desk::StartRestoredTrim(r.starts[2]));
    EXPECT_TRUE(WithinOneStep(r)) << r.final_residual_g;
}

TEST(SimBuiltinScenarios, StaleFileIsDeletedAndTheChipCalibratedAfresh) {
    ScratchDir dir;
    RunResult r = RunBuiltin("stale-file", dir);
    ASSERT_EQ(r.starts.size(), 2u);
    EXPECT_TRUE(r.starts[0].file_visible);
    EXPECT_FALSE(r.starts[0].start_wrote);
    EXPECT_GT(r.programmed, 0);
    // The file the reboot finds is the new programming's, and it restores.
    EXPECT_EQ(r.starts[1].file_text.rfind("25.000000 ", 0), 0u) << r.starts[1].file_text;
    EXPECT_TRUE(desk::StartRestoredTrim(r.starts[1]));
    EXPECT_TRUE(WithinOneStep(r));
}

TEST(SimBuiltinScenarios, FirstFaceDownNeverWritesAWrongSign) {
    ScratchDir dir;
    RunResult r = RunBuiltin("first-face-down", dir);
    EXPECT_GT(r.still_all.span_us, 3000000000);  // most of the hour face down
    EXPECT_EQ(r.still_wrong_sign_us, 0);
    EXPECT_GT(r.programmed, 0);
    EXPECT_TRUE(WithinOneStep(r)) << r.final_residual_g;
}

TEST(SimBuiltinScenarios, LostLayoutProgramsNothingUntilTheLayoutIsKnown) {
    ScratchDir dir;
    RunResult r = RunBuiltin("lost-layout", dir);
    int refused = 0;
    for (const AozCall &c : r.aoz_calls) {
        if (c.t_us < 180000000) {
            EXPECT_EQ(c.result, -1) << c.t_us;
            EXPECT_FALSE(c.wrote23 || c.wrote24) << c.t_us;
            refused++;
        } else {
            EXPECT_EQ(c.result, 1) << c.t_us;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(r.programmed, 0);
    EXPECT_TRUE(WithinOneStep(r)) << r.final_residual_g;
}

TEST(SimBuiltinScenarios, HalfWriteNeverLeavesAHalfProgrammedField) {
    ScratchDir dir;
    RunResult r = RunBuiltin("half-write", dir);
    EXPECT_GT(r.failed, 0);
    for (const AozCall &c : r.aoz_calls) {
        if (c.result != 1) {
            EXPECT_EQ(c.field_after, c.field_before) << c.t_us;
        }
    }
    EXPECT_EQ(r.false_success, 0);
    EXPECT_TRUE(WithinOneStep(r)) << r.final_residual_g;
}

TEST(SimBuiltinScenarios, ADayEndsCalibratedAndBothRebootsRestore) {
    ScratchDir dir;
    RunResult r = RunBuiltin("day", dir);
    EXPECT_EQ(r.cycles, 4320000u);
    ExpectTemperatureRule(r);
    // +0.22 g is 3.52 steps: field -4 is the best whole trim.
    EXPECT_EQ(r.final_field, -4);
    ASSERT_EQ(r.starts.size(), 3u);
    EXPECT_TRUE(desk::StartRestoredTrim(r.starts[1]));
    EXPECT_TRUE(desk::StartRestoredTrim(r.starts[2]));
    EXPECT_EQ(r.false_success, 0);
    EXPECT_TRUE(FileExists(dir.File("lookupaoz.dat")));
}

// The scenarios of real motion: each ends calibrated to within a step and
// says how the gate fared against the truth.
TEST(SimBuiltinScenarios, RealMotionScenariosEndWithinAStep) {
    for (const char *name : {"walking", "propped", "edge", "car", "recorded"}) {
        ScratchDir dir;
        RunResult r = RunBuiltin(name, dir);
        EXPECT_TRUE(r.motion_models) << name;
        EXPECT_GT(r.moving_cycles, 0u) << name;
        EXPECT_GT(r.programmed, 0) << name;
        EXPECT_TRUE(WithinOneStep(r)) << name << " " << r.final_residual_g;
        EXPECT_EQ(r.played.size(), strcmp(name, "recorded") == 0 ? 1u : 0u) << name;
    }
}

// Slow sway at a reading angle: no settled offset of a full g, never a
// wrong-sign Z while still, no worse than at power-on, kept across the reboot.
TEST(SimBuiltinScenarios, SlowSwayNeverTakesAFullGOffset) {
    ScratchDir dir;
    RunResult r = RunBuiltin("slow-sway", dir);
    ASSERT_FALSE(r.aoz_calls.empty());
    for (const AozCall &c : r.aoz_calls) {
        EXPECT_LT(fabsf(c.settled), 1.0f) << c.t_us;
    }
    EXPECT_EQ(r.still_wrong_sign_us, 0);
    EXPECT_LE(fabs(r.final_residual_g), fabs(r.bias_start_g));
    ASSERT_EQ(r.starts.size(), 2u);
    EXPECT_TRUE(desk::StartRestoredTrim(r.starts[1]));
}

TEST(SimBuiltinScenarios, AHandledDaySettlesOffsetsFromHandling) {
    ScratchDir dir;
    RunResult r = RunBuiltin("handled-day", dir);
    EXPECT_EQ(r.cycles, 4320000u);
    ExpectTemperatureRule(r);
    // Hand-held windows pass the gate and feed settled offsets, most of them
    // within a trim step of the truth, and the day ends calibrated.
    EXPECT_GT(r.settled_from_motion, 0);
    int near = 0;
    for (const AozCall &c : r.aoz_calls) {
        near += c.from_motion && fabs(c.settled - c.residual_before_g) < r.step_g;
    }
    EXPECT_GT(near, r.settled_from_motion * 9 / 10);
    EXPECT_GT(r.moving_judged_still, r.moving_cycles / 5);
    EXPECT_TRUE(WithinOneStep(r)) << r.final_residual_g;
}

TEST(SimBuiltinScenarios, SwaySettlesOffsetsFromItsTurningPoints) {
    ScratchDir dir;
    RunResult r = RunBuiltin("sway", dir);
    EXPECT_GT(r.moving_judged_still, r.moving_cycles / 2);
    EXPECT_GT(r.settled_from_motion, 0);
    EXPECT_LT(r.settled_from_motion_error.max_abs, r.step_g);
    EXPECT_EQ(r.still_wrong_sign_us, 0);
    EXPECT_TRUE(WithinOneStep(r)) << r.final_residual_g;
}

}  // namespace
}  // namespace device
