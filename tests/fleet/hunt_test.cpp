// zcal-fleet hunt: the space renders scenarios zcal-sim takes, the property
// verdicts at their bounds on hand-made runs, the shrinker against a toy
// oracle with a planted violation, and the same lines and report whatever
// the workers or shards.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "device/scenario.h"
#include "fleet/hunt.h"
#include "support/scratch_dir.h"

namespace hunt {
namespace {

std::string Slurp(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HuntSpace, EveryDrawIsAScenarioWithinItsLength) {
    // One coordinate per dimension of the search space.
    std::vector<double> u(static_cast<size_t>(SpaceDims()));
    for (uint64_t i = 0; i < 300; i++) {
        // HaltonPoint takes a seed, an index, the dimension count and the output array. Every
        // coordinate must land in [0, 1).
        HaltonPoint(7, i, SpaceDims(), u.data());
        for (double v : u) {
            ASSERT_TRUE(v >= 0.0 && v < 1.0);
        }
        // Decodes the unit point into a candidate of at most 600 s.
        Candidate c = Decode(u.data(), 600.0, i + 1);
        device::Scenario sc;
        std::string error;
        // Each rendered candidate must parse as a scenario, last no longer than 600 s, and put
        // every event strictly before its end.
        const std::string text = Render(c, "t");
        ASSERT_TRUE(device::ParseScenario(text, "t", &sc, &error)) << error << "\n" << text;
        EXPECT_LE(sc.duration_us, 600 * 1000000LL);
        for (const device::Event &ev : sc.events) {
            EXPECT_LT(ev.t_us, sc.duration_us) << text;
        }
    }
    // The same seed and index give the same point; another seed another one.
    std::vector<double> a(u.size()), b(u.size());
    // Two calls with seed 7 and index 5 must agree, and seed 8 at the same index must not.
    HaltonPoint(7, 5, SpaceDims(), a.data());
    HaltonPoint(7, 5, SpaceDims(), b.data());
    EXPECT_EQ(a, b);
    HaltonPoint(8, 5, SpaceDims(), b.data());
    EXPECT_NE(a, b);
}

// ---- Verdicts on hand-made runs ----------------------------------------------

device::RunResult Plain() {
    // The baseline run. A step is 1/16 g, and the power-on bias is 0.1 g, 1.6 steps, still 0.1 g
    // at the end. It lasts one hour at a steady 25 C. Each case below changes only what it tests.
    device::RunResult r;
    r.step_g = 0.0625;
    r.bias_start_g = 0.1;
    r.final_residual_g = 0.1;
    r.duration_us = 3600 * 1000000LL;
    r.temp_min_c = r.temp_max_c = 25.0;
    return r;
}

// Builds a still stay from times in seconds, converted to microseconds.
device::StillStay Stay(double t0_s, double t1_s, double true_z, double end_error, double bias) {
    device::StillStay s;
    s.t0_us = static_cast<int64_t>(t0_s * 1e6);
    s.t1_us = static_cast<int64_t>(t1_s * 1e6);
    s.true_z_g = true_z;
    // The whole stay counts as written and its sign margin is |true_z|. Cases that need less
    // override these fields afterwards.
    s.written_us = s.t1_us - s.t0_us;
    s.min_sign_margin_g = fabs(true_z);
    s.ended_written = true;
    s.end_error_g = end_error;
    s.bias_g = bias;
    return s;
}

// Builds a programming at 25 C. Both registers count as written only when the result is 1, and
// they carry the given bytes.
device::AozCall Call(double t_s, int result, int before, int after, uint8_t r23, uint8_t r24) {
    device::AozCall c;
    c.t_us = static_cast<int64_t>(t_s * 1e6);
    c.tmpr = 25.0f;
    c.result = result;
    c.field_before = before;
    c.field_after = after;
    // A failed result leaves both written flags false, yet before and after are kept as given, so
    // a failing call can still report a changed field.
    c.wrote23 = c.wrote24 = result == 1;
    c.reg23 = r23;
    c.reg24 = r24;
    return c;
}

TEST(HuntScores, NeverWorseAndPlausibleAtTheirBounds) {
    ScenarioFacts none;
    device::RunResult r = Plain();
    // 0.1 g + 0.0625 g = 0.1625 g is the limit itself. Meeting it is no violation, with badness 0.
    r.final_residual_g = -0.1625;  // |power-on bias| + one step exactly
    Scores s = ScoreRun(r, none);
    EXPECT_FALSE(s.violated[kNeverWorseEnd]);
    EXPECT_NEAR(0.0, s.badness[kNeverWorseEnd], 1e-9);
    // -0.17 / 0.0625 = -2.72 steps against a bias of 0.1 / 0.0625 = 1.6 steps. That is 0.0075 g
    // past the limit.
    r.final_residual_g = -0.17;
    s = ScoreRun(r, none);
    EXPECT_TRUE(s.violated[kNeverWorseEnd]);
    EXPECT_EQ("the residual at the end is -2.72 steps, the power-on bias +1.60 steps",
              s.why[kNeverWorseEnd]);

    // A still stay counts from 2 minutes, against the chip alone plus a step.
    r = Plain();
    // The first stay lasts 119.9 s, short of two minutes, so its 0.5 g error is ignored. The
    // second lasts 120 s and counts. Its limit is |−0.05| + 0.0625 = 0.1125 g, so an error of
    // 0.0126 g scores (0.0126 − 0.1125) / 0.0625 ≈ −1.6.
    r.still_stays = {Stay(0, 119.9, 1.0, 0.5, 0.0), Stay(200, 320, -1.0, 0.0126, -0.05)};
    s = ScoreRun(r, none);
    EXPECT_FALSE(s.violated[kNeverWorseStill]);
    EXPECT_NEAR((0.0126 - 0.1125) / 0.0625, s.badness[kNeverWorseStill], 1e-9);
    // |−0.1126| is just 0.0001 g over the 0.1125 g limit.
    r.still_stays[1].end_error_g = -0.1126;
    s = ScoreRun(r, none);
    EXPECT_TRUE(s.violated[kNeverWorseStill]);
    EXPECT_EQ(
        "a still stay of 120 s ending at 320 s: the corrected Z is -0.1126 g off, the chip alone "
        "-0.0500 g "
        "(one step 0.0625 g)",
        s.why[kNeverWorseStill]);
    r.still_stays[1].ended_written = false;  // nothing written in its last second: nothing seen
    EXPECT_EQ(kNotApplicable, ScoreRun(r, none).badness[kNeverWorseStill]);

    // A jump of 16 steps of 1/16 g is a full g.
    r = Plain();
    // 0 to −15 is a 15-unit move and passes. The next call, −15 to +1, is 16 units, 16/16 g, and
    // is flagged.
    r.aoz_calls = {Call(10, 1, 0, -15, 0xC4, 0x07)};
    EXPECT_FALSE(ScoreRun(r, none).violated[kPlausibleTrims]);
    r.aoz_calls.push_back(Call(20, 1, -15, 1, 0x04, 0x00));
    s = ScoreRun(r, none);
    EXPECT_TRUE(s.violated[kPlausibleTrims]);
    EXPECT_EQ("at 20 s the field moved +16 units at once, 1.000 g", s.why[kPlausibleTrims]);
}

TEST(HuntScores, RightSignShareOfStillTimeOnAFace) {
    ScenarioFacts none;
    device::RunResult r = Plain();
    // With no still stays there is no face time to judge.
    EXPECT_EQ(kNotApplicable, ScoreRun(r, none).badness[kRightSign]);
    // 100 s on a face (and 50 s on an edge, which does not count).
    r.still_stays = {Stay(0, 100, 0.9, 0.0, 0.0), Stay(100, 150, 0.1, 0.0, 0.0)};
    r.still_stays[0].min_sign_margin_g = 0.3;
    r.still_stays[1].wrong_sign_us = 50 * 1000000LL;
    Scores s = ScoreRun(r, none);
    EXPECT_FALSE(s.violated[kRightSign]);
    EXPECT_NEAR(-1.3, s.badness[kRightSign], 1e-12);
    // 0.99 s of 100 s face time is 0.99%, just under the limit.
    r.still_stays[0].wrong_sign_us = 990000;  // 0.99 %
    EXPECT_FALSE(ScoreRun(r, none).violated[kRightSign]);
    // 1 s of 100 s is 1%. That is the limit, flagged with badness exactly 0.
    r.still_stays[0].wrong_sign_us = 1000000;  // 1 %
    // With true Z 0.9 g and bias −1.2 g, the whole wrong-sign second is also a wrong sign for the
    // chip alone, hence "100%" in the message.
    r.still_stays[0].bias_g = -1.2;            // the chip alone reads -0.3 g there
    s = ScoreRun(r, none);
    EXPECT_TRUE(s.violated[kRightSign]);
    EXPECT_NEAR(0.0, s.badness[kRightSign], 1e-12);
    EXPECT_EQ(
        "the corrected Z had the wrong sign for 1.0% of 100 s still on a face (100% of that time "
        "where the "
        "chip alone read the wrong sign too)",
        s.why[kRightSign]);
}

TEST(HuntScores, IntegrityOfFieldFileAndRestore) {
    device::Scenario sc;
    std::string e;
    ASSERT_TRUE(device::ParseScenario(
        "at 100s datadir readonly\nat 200s datadir ok\nat 300s fault raw -5 for "
        "10s\nat 400s fault temp -5\n"
        "at 500s clear-faults\n",
        "t", &sc, &e))
        << e;
    // Four fault events give three spans. The read-only data folder runs from 100 s to 200 s, the
    // raw fault from 300 s to 310 s for its 10 s, and the temperature fault from 400 s until
    // clear-faults at 500 s.
    ScenarioFacts f = FactsOf(sc);
    EXPECT_TRUE(f.faults);
    ASSERT_EQ(3u, f.fault_spans.size());
    EXPECT_EQ(std::make_pair(100000000LL, 200000000LL),
              std::make_pair(static_cast<long long>(f.fault_spans[0].first),
                             static_cast<long long>(f.fault_spans[0].second)));
    EXPECT_EQ(310000000LL, f.fault_spans[1].second);
    EXPECT_EQ(500000000LL, f.fault_spans[2].second);

    ScenarioFacts none;
    device::RunResult r = Plain();
    // 0xF4 is 244 and 0x07 is 7. The saved line holds the temperature and both written bytes in
    // decimal, so it matches this programming.
    r.aoz_calls = {Call(10, 1, 0, -3, 0xF4, 0x07)};
    r.aoz_file_at_end = true;
    r.aoz_file_text = "25.000000 244.000000 7.000000";
    Scores s = ScoreRun(r, none);
    EXPECT_FALSE(s.violated[kIntegrity]) << s.why[kIntegrity];
    // Without the second byte the file's line matches no programming.
    r.aoz_file_text = "25.000000 244.000000";
    s = ScoreRun(r, none);
    EXPECT_EQ("the AOZ file at the end holds \"25.000000 244.000000\", a line no programming made",
              s.why[kIntegrity]);
    // A failed programming leaves the field as it was.
    r = Plain();
    // A result of −1 is a failure, yet the field changed from 0 to −3.
    r.aoz_calls = {Call(10, -1, 0, -3, 0xF4, 0x07)};
    EXPECT_EQ("at 10 s a programming that failed left the field at -3 (it was 0)",
              ScoreRun(r, none).why[kIntegrity]);
    // A reboot that finds the last line restores its trim, unless a fault
    // was in force until its first sample.
    r = Plain();
    // A reboot at 150 s sees the saved line and takes its first sample 20 ms later, but writes
    // nothing at start, so the field stays 0.
    r.aoz_calls = {Call(10, 1, 0, -3, 0xF4, 0x07)};
    r.aoz_file_at_end = true;
    r.aoz_file_text = "25.000000 244.000000 7.000000";
    device::ProcessStart boot;
    device::ProcessStart reboot;
    reboot.t_us = 150 * 1000000LL;
    reboot.kind = "reboot";
    reboot.file_visible = true;
    reboot.file_text = r.aoz_file_text;
    reboot.first_sample = true;
    reboot.first_sample_t_us = reboot.t_us + 20000;
    reboot.start_wrote = false;
    r.starts = {boot, reboot};
    EXPECT_EQ("the reboot at 150 s did not restore the saved trim -3 (the field is 0)",
              ScoreRun(r, none).why[kIntegrity]);
    // f comes from the scenario above, whose data folder is read-only from 100 s to 200 s. That
    // span covers the reboot at 150 s, so the missed restore is not held against it.
    EXPECT_FALSE(ScoreRun(r, f).violated[kIntegrity]);  // the data folder was read-only then
    // Writing at start and leaving the field at −3 is a proper restore.
    r.starts[1].start_wrote = true;
    r.starts[1].field_after = -3;
    EXPECT_FALSE(ScoreRun(r, none).violated[kIntegrity]);
}

TEST(HuntScores, LivenessOnlyForAFaultFreeDeviceThatLayOnBothFaces) {
    ScenarioFacts none;
    device::RunResult r = Plain();
    r.bias_start_g = 0.0;
    r.final_residual_g = 0.07;
    // Four stays alternate true Z +1 and −1, two per face. The last face-down stay, 180 s to 239
    // s, is 59 s.
    r.still_stays = {Stay(0, 60, 1, 0, 0), Stay(60, 120, -1, 0, 0), Stay(120, 180, 1, 0, 0),
                     Stay(180, 239, -1, 0, 0)};
    EXPECT_EQ(kNotApplicable,
              ScoreRun(r, none).badness[kLiveness]);  // one face-down stay under a minute
    // Now that stay is 60 s. 0.07 g / 0.0625 g is 1.12 steps, more than one step off at the end.
    r.still_stays[3].t1_us = 240 * 1000000LL;
    Scores s = ScoreRun(r, none);
    EXPECT_TRUE(s.violated[kLiveness]);
    EXPECT_EQ("still on each face 2 and 2 times, yet 1.12 steps off at the end", s.why[kLiveness]);
    // A temperature above 50 C, or any fault in the scenario, takes liveness out of scope.
    r.temp_max_c = 50.5;
    EXPECT_EQ(kNotApplicable, ScoreRun(r, none).badness[kLiveness]);
    r.temp_max_c = 25.0;
    ScenarioFacts faulty;
    faulty.faults = true;
    EXPECT_EQ(kNotApplicable, ScoreRun(r, faulty).badness[kLiveness]);
}

// ---- The shrinker ---------------------------------------------------------------

TEST(HuntShrink, PlantedViolationShrinksToItsCore) {
    // The planted fault: a slow walk with a strong bounce, then lying face
    // down, with a bias above 0.1 g. Everything else is noise to the oracle.
    Candidate c;
    c.sim_seed = 5;
    c.max_s = 3600;
    c.bias_g = 0.34;
    c.layout = 5;
    c.agz = -3;
    c.field0 = 12;
    c.chip_noise = true;
    c.noise_g = 0.0037;
    c.temp0_c = 31.0;
    c.temp_ramp = true;
    c.temp1_c = 12.0;
    c.temp_at_s = 700;
    // Builds a segment from its kind, its span in seconds and its four parameters.
    auto seg = [](SegKind k, double span, double x0, double x1, double x2, double x3) {
        Segment s;
        s.kind = k;
        s.span_s = span;
        s.x[0] = x0;
        s.x[1] = x1;
        s.x[2] = x2;
        s.x[3] = x3;
        return s;
    };
    // The oracle looks at only two segments. The walk has x[1] = 0.73 < 1 and x[2] = 0.317 ≥ 0.2,
    // and the still after it has x[0] = 1 ≥ 0.5. It also needs the bias of 0.34 g > 0.1 g.
    c.segs = {seg(kStill, 300, 0, 1, 0, 0),        seg(kHold, 200, 35, 12, 8, 0.05),
              seg(kWalk, 480, 0, 0.73, 0.317, 42), seg(kRide, 400, 20, 0.02, 0.3, 0),
              seg(kStill, 640, 1, 1.4, 0, 0),      seg(kPickUp, 100, 20, 4, 0, 0)};
    c.haps = {Happening{kReboot, 900, 0}, Happening{kFaultRaw, 1300, 60}};
    int calls = 0;
    // Counts every call. A qualifying still only counts after a qualifying walk, so the still at
    // the start cannot satisfy it.
    auto holds = [&](const Candidate &x) {
        calls++;
        bool walk = false;
        for (const Segment &s : x.segs) {
            if (s.kind == kWalk && s.x[1] < 1.0 && s.x[2] >= 0.2) {
                walk = true;
            } else if (walk && s.kind == kStill && s.x[0] >= 0.5) {
                return x.bias_g > 0.1;
            }
        }
        return false;
    };
    // This call is counted too, hence calls − 1 below.
    ASSERT_TRUE(holds(c));
    int used = 0;
    // The arguments are the candidate, the oracle, a budget of 400 oracle calls and an output for
    // the calls used.
    Candidate m = Shrink(c, holds, 400, &used);
    EXPECT_EQ(calls - 1, used);
    // The minimum keeps seed 5, a bias still above 0.1 g, and just the walk followed by lying face
    // down, in one minute. The reboot, the fault and the temperature ramp are gone.
    EXPECT_EQ(
        "# zcal-fleet hunt: m\nname m\nduration 1m\nseed 5\nbias 0.3\nnoise 0.005\n"
        "walk in hand step 0.5 acc 0.3 for 5s\nat 5s face down over 1s\n",
        Render(m, "m"));
    // Short of budget it stops early, with a candidate that still holds.
    calls = 0;
    // A budget of 3 is used in full. The test expects the partly shrunk candidate to still satisfy
    // the oracle.
    Candidate part = Shrink(c, holds, 3, &used);
    EXPECT_EQ(3, used);
    EXPECT_TRUE(holds(part));
}

// ---- Workers, shards, report ---------------------------------------------------

TEST(HuntRun, SameLinesAndReportFromOneOrTwoWorkersAndFromShards) {
    // No gnuplot on the path: the report's plots are not what is compared.
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    // The old PATH is saved first and set back at the end.
    setenv("PATH", "/nonexistent", 1);
    Config c;
    c.seed = 3;
    // 40 evaluations in 2 groups, each scenario at most 300 s.
    c.evals = 40;
    c.groups = 2;
    c.max_s = 300;
    std::vector<std::string> one, two, a, b;
    std::string error;
    c.workers = 1;
    // One worker and two workers must give identical lines.
    ASSERT_TRUE(RunHunt(c, &one, &error)) << error;
    c.workers = 2;
    ASSERT_TRUE(RunHunt(c, &two, &error)) << error;
    EXPECT_EQ(one, two);
    c.workers = 1;
    // Groups 1 and 0 are run as separate shards, then merged with group 1 first.
    c.first_group = 1;
    c.end_group = 2;
    ASSERT_TRUE(RunHunt(c, &b, &error)) << error;
    c.first_group = 0;
    c.end_group = 1;
    ASSERT_TRUE(RunHunt(c, &a, &error)) << error;
    std::vector<std::string> merged = b;  // shards in any order
    merged.insert(merged.end(), a.begin(), a.end());
    long long evals = 0;
    int findings = 0;
    // Each line is either an evaluation or a finding, told apart by its key.
    for (const std::string &l : one) {
        evals += l.find("\"eval\":") != std::string::npos;
        findings += l.find("\"finding\":") != std::string::npos;
    }
    EXPECT_GT(evals, 30);  // the shrinker may be done before its budget is
    EXPECT_LE(evals, 40);
    EXPECT_GT(findings, 0);

    support::ScratchDir t;
    // One source label per line of the merged set.
    std::vector<std::string> where(merged.size(), "x");
    ASSERT_EQ(0, WriteHuntReport(one, where, t.path + "/one", nullptr, &error)) << error;
    ASSERT_EQ(0, WriteHuntReport(merged, where, t.path + "/merged", nullptr, &error)) << error;
    EXPECT_EQ(Slurp(t.path + "/one/report.txt"), Slurp(t.path + "/merged/report.txt"));
    EXPECT_EQ(Slurp(t.path + "/one/evals.jsonl"), Slurp(t.path + "/merged/evals.jsonl"));
    // Only group 0's lines are given, so the report refuses with status 2 and names the missing
    // group.
    EXPECT_EQ(2, WriteHuntReport(a, where, t.path + "/part", nullptr, &error));
    EXPECT_EQ("group 1 is missing (1 of 2 groups given)", error);
    setenv("PATH", path.c_str(), 1);
}

TEST(HuntRun, SimulatedTimeBudgetEndsTheHunt) {
    Config c;
    // 1000 evaluations is far beyond what 3600 simulated seconds allow, so the time budget is what
    // ends the hunt.
    c.evals = 1000;
    c.sim_budget_s = 3600;
    c.groups = 1;
    c.max_s = 600;
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(RunHunt(c, &lines, &error)) << error;
    double sim_s = 0.0;
    int evals = 0;
    for (const std::string &l : lines) {
        size_t at = l.find("\"sim_s\":");
        if (l.find("\"eval\":") != std::string::npos && at != std::string::npos) {
            // 8 skips the characters of "sim_s": to reach the number.
            sim_s += atof(l.c_str() + at + 8);
            evals++;
        }
    }
    EXPECT_LE(sim_s, 3600.0);
    // 3000 is the budget less one longest run of 600 s.
    EXPECT_GT(sim_s, 3000.0);
    // The hunt stops long before the evaluation count would end it.
    EXPECT_LT(evals, 100);
}

TEST(HuntRun, ACrashIsAFindingShrunkWithItsScenario) {
    // With this variable set to "hold", the test expects a crash finding whose shrunk scenario
    // still contains a hold line.
    setenv("ZCAL_HUNT_CRASH_WORD", "hold", 1);
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    Config c;
    c.seed = 3;
    c.evals = 200;
    c.groups = 1;
    c.max_s = 120;
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(RunHunt(c, &lines, &error)) << error;
    // It is cleared once the hunt is done, so the report and later tests run without it.
    unsetenv("ZCAL_HUNT_CRASH_WORD");
    support::ScratchDir t;
    std::vector<std::string> where(lines.size(), "x");
    ASSERT_EQ(0, WriteHuntReport(lines, where, t.path, nullptr, &error)) << error;
    setenv("PATH", path.c_str(), 1);
    const std::string report = Slurp(t.path + "/report.txt");
    EXPECT_NE(std::string::npos, report.find("[crash] group 0: found at evaluation")) << report;
    EXPECT_NE(std::string::npos, report.find("  the run crashed: signal 6 (Aborted)\n")) << report;
    // The shrunk scenario of group 0's crash is written under findings/ and must parse with at
    // most three events.
    const std::string minimal = Slurp(t.path + "/findings/crash-g0.zsc");
    EXPECT_NE(std::string::npos, minimal.find("\nhold ")) << minimal;
    device::Scenario sc;
    ASSERT_TRUE(device::ParseScenario(minimal, "m", &sc, &error)) << error;
    EXPECT_LE(sc.events.size(), 3u) << minimal;
}

TEST(HuntCli, BadOptionsExit2WithTheReason) {
    // Points file descriptor 2 at a temporary file while HuntMain runs, then puts it back and
    // reads up to 511 bytes. The flushes keep earlier output out of the file and push HuntMain's
    // output into it before the restore.
    auto run = [](std::vector<std::string> args, std::string *err) {
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(&a[0]);
        }
        fflush(stderr);
        int saved = dup(2);
        FILE *tmp = tmpfile();
        dup2(fileno(tmp), 2);
        int rc = HuntMain(static_cast<int>(argv.size()), argv.data());
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        rewind(tmp);
        char b[512] = {};
        size_t n = fread(b, 1, sizeof b - 1, tmp);
        fclose(tmp);
        *err = std::string(b, n);
        return rc;
    };
    std::string err;
    // Status 2 for each bad option, and stderr carries exactly one line with the reason.
    EXPECT_EQ(2, run({"hunt", "--shard", "3/3"}, &err));
    EXPECT_EQ("zcal-fleet: hunt: --shard takes K/N with 0 <= K < N, such as 0/4\n", err);
    // With 100 evaluations the hunt has one group, so a shard count of 2 is refused.
    EXPECT_EQ(2, run({"hunt", "-e", "100", "--shard", "0/2"}, &err));
    EXPECT_EQ("zcal-fleet: hunt: --shard 0/2: the hunt has only 1 groups to share (see --groups)\n",
              err);
    // Each group needs at least one evaluation, so 4 groups cannot share 3.
    EXPECT_EQ(2, run({"hunt", "-e", "3", "--groups", "4"}, &err));
    EXPECT_EQ("zcal-fleet: hunt: --groups 4 is more than the 3 evaluations\n", err);
    EXPECT_EQ(2, run({"hunt", "--max-duration=30s"}, &err));
    EXPECT_EQ("zcal-fleet: hunt: --max-duration takes a time from 1m to 7d, such as 30m\n", err);
    EXPECT_EQ(2, run({"hunt", "--local", "nelder"}, &err));
    EXPECT_EQ("zcal-fleet: hunt: --local is sbplx or bobyqa\n", err);
}

}  // namespace
}  // namespace hunt
