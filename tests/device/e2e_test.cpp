// The real daemon, engine and AOZ code against the chip model. Expectations
// come from the physics each scenario sets up: the true bias, the trim step,
// the temperature window, the faults.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "desk/score.h"
#include "tests/device/run_text.h"

namespace device {
namespace {

using support::ScratchDir;
using test::FileExists;
using test::ReadFile;
using test::RunText;

// "at Ns turn" lines: |count| turns, the first at |first_s|, then every |every_s|.
std::string Turns(int first_s, int every_s, int count) {
    std::string s;
    for (int i = 0; i < count; i++) {
        s += "at " + std::to_string(first_s + i * every_s) + "s turn\n";
    }
    return s;
}

// The best trim for |bias| with |step| per unit: the field that leaves the
// smallest residual (the daemon rounds half away from zero).
int BestField(int start, double bias, double step, int dir) {
    double units = dir * bias / step;
    int code = static_cast<int>(units >= 0 ? floor(units + 0.5) : ceil(units - 0.5));
    return start - code;
}

bool HasLine(const RunResult &r, const std::string &line) {
    return std::find(r.log.begin(), r.log.end(), line) != r.log.end();
}

int AppliedTrimWrites(const RunResult &r) {
    int n = 0;
    for (const ChipRegWrite &w : r.reg_writes) {
        n += w.applied && (w.reg == 0x23 || w.reg == 0x24);
    }
    return n;
}

const char kDeskHeader[] =
    "noise 0.004\n"
    "reg 0x23 0x01\n"
    "reg 0x24 0x28\n"
    "temp 25\n"
    "face up\n";

TEST(SimEndToEnd, TurnedOverAtRoomTemperatureTheTrimCancelsTheBiasAndSurvivesAReboot) {
    ScratchDir dir;
    const double bias = 0.2;
    std::string text = std::string(kDeskHeader) + "bias 0.2\nduration 260s\n" + Turns(20, 20, 9) +
                       "at 200s reboot\n";
    RunResult r = RunText(text, dir);

    const double step = 1.0 / 16.0;  // AGZ 0
    ASSERT_DOUBLE_EQ(r.step_g, step);
    // Two programmings before the reboot: the first estimates the true bias,
    // the second (after five more turns) what the first left over, bias - 3
    // steps = +0.0125 g, which rounds to no change.
    ASSERT_GE(r.programmed, 2);
    const AozCall &first = r.aoz_calls.front();
    EXPECT_EQ(first.result, 1);
    EXPECT_NEAR(first.settled, bias, 0.01);
    EXPECT_NEAR(first.tmpr, 25.0, 1e-6);
    EXPECT_TRUE(first.wrote23 && first.wrote24);
    const AozCall &second = r.aoz_calls[1];
    EXPECT_EQ(second.result, 1);
    EXPECT_LT(second.t_us, 200000000);
    EXPECT_DOUBLE_EQ(second.residual_before_g, bias - 3 * step);
    EXPECT_NEAR(second.settled, bias - 3 * step, 0.005);
    EXPECT_EQ(second.field_after, second.field_before);
    // The trim ends on the best field, within half a step (plus the estimate's
    // own error) of zero, and so within the one step asked for.
    EXPECT_EQ(r.final_field, BestField(0, bias, step, 1));
    EXPECT_LE(fabs(r.final_residual_g), step / 2 + 0.01);
    EXPECT_LT(fabs(r.final_residual_g), step);
    EXPECT_EQ(r.false_success, 0);

    // The AOZ file holds the temperature and the bytes the chip holds.
    ASSERT_TRUE(r.aoz_file_at_end);
    float t = 0, lo = 0, hi = 0;
    ASSERT_EQ(sscanf(r.aoz_file_text.c_str(), "%f %f %f", &t, &lo, &hi), 3);
    EXPECT_FLOAT_EQ(t, 25.0f);
    const AozCall &last = r.aoz_calls.back();
    EXPECT_EQ(static_cast<int>(lo), last.reg23);
    EXPECT_EQ(static_cast<int>(hi), last.reg24);
    EXPECT_EQ(last.reg23 & 0x03, 0x01);  // the other settings kept
    EXPECT_EQ(last.reg24 & 0xF8, 0x28);

    // The reboot put the power-on trim back; the restarted daemon restored the file's.
    ASSERT_EQ(r.starts.size(), 2u);
    const ProcessStart &boot = r.starts[1];
    EXPECT_STREQ(boot.kind, "reboot");
    EXPECT_TRUE(boot.file_visible);
    EXPECT_EQ(boot.field_power_on, 0);
    EXPECT_TRUE(boot.start_wrote);
    EXPECT_EQ(boot.field_after, BestField(0, bias, step, 1));
    EXPECT_TRUE(desk::StartRestoredTrim(boot));
    EXPECT_TRUE(HasLine(r, "tavaoz StartSensor read aoz from aoz file succeed--- \n"));
}

TEST(SimEndToEnd, ADeviceThatIsNeverTurnedOverSettlesNothing) {
    // The engine needs a second orientation to tell the offset from gravity:
    // lying face up for as long, the same device is never programmed.
    ScratchDir dir;
    RunResult r = RunText(std::string(kDeskHeader) + "bias 0.2\nduration 260s\n", dir);
    EXPECT_TRUE(r.aoz_calls.empty());
    EXPECT_EQ(AppliedTrimWrites(r), 0);
    EXPECT_DOUBLE_EQ(r.final_residual_g, 0.2);
    EXPECT_FALSE(FileExists(dir.File("lookupaoz.dat")));
}

TEST(SimEndToEnd, UpsideDownChipWithGainFieldIsTrimmedTheRightWay) {
    ScratchDir dir;
    const double bias = -0.25;
    std::string text =
        "noise 0.004\nlayout 6\nreg 0x23 0x9E\nreg 0x24 0x56\nreg 0x25 0xA0\nreg 0x26 0x03\n"
        "temp 25\nface down\nbias -0.25\nduration 200s\nat 185s restart\n" +
        Turns(20, 20, 8);
    RunResult r = RunText(text, dir);
    const double step = 0.90625 / 16.0;
    ASSERT_DOUBLE_EQ(r.step_g, step);
    ASSERT_EQ(r.power_on_field, -89);
    ASSERT_GE(r.programmed, 1);
    EXPECT_EQ(r.final_field, BestField(-89, bias, step, -1));
    EXPECT_EQ(r.final_field, -93);
    EXPECT_LE(fabs(r.final_residual_g), step / 2 + 0.01);
    // A new process on the same chip: the registers kept the trim and the
    // AOZ file writes the same bytes again.
    ASSERT_EQ(r.starts.size(), 2u);
    EXPECT_STREQ(r.starts[1].kind, "restart");
    EXPECT_EQ(r.starts[1].field_before, -93);
    EXPECT_TRUE(r.starts[1].start_wrote);
    EXPECT_EQ(r.starts[1].field_after, -93);
    EXPECT_TRUE(desk::StartRestoredTrim(r.starts[1]));
}

TEST(SimEndToEnd, OutsideZeroToFiftyDegreesTheTrimIsNeverProgrammed) {
    const double temps[] = {55.0, -5.0, 50.6};
    for (double temp : temps) {
        ScratchDir dir;
        std::string text = "noise 0.004\nreg 0x24 0x28\nface up\nbias 0.15\nduration 200s\ntemp " +
                           std::to_string(temp) + "\n" + Turns(20, 20, 8);
        RunResult r = RunText(text, dir);
        // The engine did settle offsets, so the refusal is what was tested.
        ASSERT_FALSE(r.aoz_calls.empty()) << temp;
        for (const AozCall &c : r.aoz_calls) {
            EXPECT_EQ(c.result, -1) << temp;
            EXPECT_TRUE(c.tmpr < 0.0f || c.tmpr > 50.0f) << c.tmpr;
        }
        EXPECT_EQ(r.programmed, 0);
        EXPECT_EQ(AppliedTrimWrites(r), 0) << temp;
        EXPECT_DOUBLE_EQ(r.final_residual_g, 0.15);
        EXPECT_FALSE(FileExists(dir.File("lookupaoz.dat")));
    }
}

TEST(SimEndToEnd, FailingRegisterWritesNeverReportSuccess) {
    struct Case {
        const char *fault;
        bool trim_untouched;  // the failure comes before any trim register is written
    } cases[] = {
        {"fault writereg:0x24 -5", false},  // 0x23 is written first, then 0x24 fails
        {"fault writereg:0x0E -13", true},  // the access step fails
        {"fault writereg -1", true},
        {"fault readreg:0x25 -5", true},  // the read before the write fails
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string text = std::string(kDeskHeader) + "bias 0.2\nduration 200s\n" + c.fault + "\n" +
                           Turns(20, 20, 8) + "at 190s reboot\n";
        RunResult r = RunText(text, dir);
        ASSERT_FALSE(r.aoz_calls.empty()) << c.fault;
        for (const AozCall &call : r.aoz_calls) {
            EXPECT_EQ(call.result, -1) << c.fault;
        }
        EXPECT_EQ(r.programmed, 0) << c.fault;
        EXPECT_EQ(r.false_success, 0) << c.fault;
        EXPECT_FALSE(HasLine(r, "tavaoz StartSensor read aoz from aoz file succeed--- \n"));
        EXPECT_TRUE(HasLine(r, "tavaoz AccAozHandle can not operate register\n")) << c.fault;
        for (const std::string &line : r.log) {
            EXPECT_EQ(line.find("SaveAOZData"), std::string::npos) << c.fault << ": " << line;
        }
        EXPECT_FALSE(FileExists(dir.File("lookupaoz.dat"))) << c.fault;
        if (c.trim_untouched) {
            EXPECT_EQ(AppliedTrimWrites(r), 0) << c.fault;
        } else {
            // The failed 0x24 write is followed by 0x23 put back: the chip
            // never holds the new low bits over the old high bits (field 61,
            // almost 4 g of Z error).
            for (const AozCall &call : r.aoz_calls) {
                EXPECT_EQ(call.field_after, call.field_before) << c.fault;
                EXPECT_DOUBLE_EQ(call.residual_after_g, 0.2) << c.fault;
            }
            EXPECT_EQ(r.final_field, 0);
        }
    }
}

TEST(SimEndToEnd, ReadOnlyDataProgramsTheChipButARebootLosesTheTrim) {
    ScratchDir dir;
    std::string text = std::string(kDeskHeader) + "bias 0.2\ndatadir readonly\nduration 150s\n" +
                       Turns(20, 20, 6) + "at 140s reboot\n";
    RunResult r = RunText(text, dir);
    ASSERT_GE(r.programmed, 1);
    // Each programming logs the failed save and still counts as done.
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(),
                         "tavaoz SaveAOZData: fail to open /data/misc/lookupaoz.dat.tmp\n"),
              r.programmed);
    EXPECT_FALSE(FileExists(dir.File("lookupaoz.dat")));
    ASSERT_EQ(r.starts.size(), 2u);
    EXPECT_FALSE(r.starts[1].start_wrote);
    EXPECT_EQ(r.starts[1].field_after, 0);
    EXPECT_FALSE(desk::StartRestoredTrim(r.starts[1]));
    EXPECT_DOUBLE_EQ(r.final_residual_g, 0.2);
}

TEST(SimEndToEnd, AFileFromAnotherChipIsDeletedAtStart) {
    ScratchDir dir;
    // 139 = 0x8B: bits 1:0 are 3, the chip's are 1.
    std::string text = std::string(kDeskHeader) +
                       "bias 0.2\naoz-file 24.414000 139.000000 40.000000\nduration 30s\n";
    RunResult r = RunText(text, dir);
    ASSERT_EQ(r.starts.size(), 1u);
    EXPECT_TRUE(r.starts[0].file_visible);
    EXPECT_FALSE(r.starts[0].start_wrote);
    EXPECT_TRUE(
        HasLine(r, "tavaoz StartSensor can not match with saved para, delete saved file\n"));
    EXPECT_FALSE(FileExists(dir.File("lookupaoz.dat")));
    EXPECT_EQ(r.final_field, 0);
}

TEST(SimEndToEnd, AChipThatIsNotTheSupportedOneIsRefused) {
    struct Case {
        const char *setting;
        const char *line;
    } cases[] = {
        {"chip-id KQB218T", "tavrin current sensor is not kqb218t\n"},
        {"fault chipinfo -5", "tavrin read chip info fail\n"},
        {"fault open -2", " tavrin Open pointer device failed! -1\n"},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        RunResult r = RunText(std::string(c.setting) + "\nduration 2s\n", dir);
        ASSERT_EQ(r.starts.size(), 1u);
        EXPECT_FALSE(r.starts[0].accepted) << c.setting;
        EXPECT_TRUE(HasLine(r, c.line)) << c.setting;
        EXPECT_EQ(r.set_data_count, 0u);
        EXPECT_FALSE(r.daemon_running);
    }
}

// 60 s of virtual time; the cycle count follows from the daemon's pacing rule
// (sleep 20000 - elapsed when 1 <= elapsed <= 19999 us, else not at all).
TEST(SimEndToEnd, VirtualClockPacesTheCycles) {
    struct Case {
        const char *setting;
        uint64_t cycles;
    } cases[] = {
        {"work 1ms", 3000},                    // 1 ms + 19 ms of sleep
        {"work 1us", 3000},                    // the shortest work sleeps 19999 us
        {"work 19999us", 3000},                // sleeps 1 us
        {"work 20ms", 3000},                   // no sleep, and none needed
        {"work 25ms", 2400},                   // no sleep once the work takes longer
        {"fault raw -5\nwork 1ms", 1177},      // 1 ms + the 50 ms back-off, no pacing: 60 / 0.051
        {"status 0\nwork 1us", 3000},          // idle cycles are paced too
        {"work 1ms\nat 10s clock -5s", 3001},  // the cycle that sees the step back doesn't sleep
        {"work 1ms\nat 10s clock +2s", 3001},  // nor the one that sees a step forward
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        RunResult r = RunText(std::string(c.setting) + "\nduration 60s\n", dir);
        EXPECT_EQ(r.cycles, c.cycles) << c.setting;
    }
}

TEST(SimEndToEnd, StatusBitOneGatesSampling) {
    ScratchDir dir;
    RunResult r = RunText("status 1\nduration 10s\nat 5s status 3\n", dir);
    // Nothing is read or written back before bit 1 is set at 5 s.
    ASSERT_EQ(r.starts.size(), 1u);
    EXPECT_TRUE(r.starts[0].first_sample);
    EXPECT_EQ(r.starts[0].first_sample_t_us, 5000000);
    EXPECT_EQ(r.set_data_count, 250u);
}

TEST(SimEndToEnd, ARunIsDeterminedByItsSeed) {
    const std::string text =
        std::string(kDeskHeader) + "bias 0.2\nduration 130s\n" + Turns(20, 20, 5);
    RunOptions opt;
    opt.keep_set_data = true;
    ScratchDir d1, d2, d3;
    RunResult a = RunText(text + "seed 7\n", d1, opt);
    RunResult b = RunText(text + "seed 7\n", d2, opt);
    RunResult c = RunText(text + "seed 8\n", d3, opt);
    ASSERT_EQ(a.set_data.size(), b.set_data.size());
    ASSERT_FALSE(a.set_data.empty());
    bool same = true;
    for (size_t i = 0; i < a.set_data.size(); i++) {
        same = same && a.set_data[i].z == b.set_data[i].z;
    }
    EXPECT_TRUE(same);
    ASSERT_EQ(a.aoz_calls.size(), b.aoz_calls.size());
    for (size_t i = 0; i < a.aoz_calls.size(); i++) {
        EXPECT_EQ(a.aoz_calls[i].settled, b.aoz_calls[i].settled);
        EXPECT_EQ(a.aoz_calls[i].t_us, b.aoz_calls[i].t_us);
    }
    EXPECT_EQ(a.log, b.log);
    bool differs = false;
    for (size_t i = 0; i < std::min(a.set_data.size(), c.set_data.size()); i++) {
        differs = differs || a.set_data[i].z != c.set_data[i].z;
    }
    EXPECT_TRUE(differs);
}

TEST(SimEndToEnd, ADataFolderTooLongToMapIsRefusedNotBypassed) {
    // Were the mapped AOZ path cut short, the daemon's file calls would reach
    // the host's own /data/misc.
    ScratchDir dir;
    std::string deep = dir.path;
    while (deep.size() <= 400) {
        deep += "/" + std::string(60, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0777), 0) << deep;
    }
    Scenario sc;
    std::string err;
    ASSERT_TRUE(ParseScenario("duration 1s\n", "t.zsc", &sc, &err)) << err;
    RunOptions opt;
    opt.data_dir = deep;
    RunResult res;
    EXPECT_FALSE(RunScenario(sc, opt, &res, &err));
    EXPECT_EQ(err, "data directory path is longer than 400 characters: " + deep);
}

}  // namespace
}  // namespace device
