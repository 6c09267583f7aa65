// The motion models, the chip's shaped noise and recorded motion, judged by
// the statistics of what the chip measures over a run, not by their code.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/motion.h"
#include "sim/motion_stats.h"
#include "sim/recording.h"
#include "sim_support.h"
#include "support/scratch_dir.h"

namespace sim {
namespace {

using support::ScratchDir;

struct Samples {
    std::vector<double> axis[3];  // measured, g
};

// Plays |text|'s motion through the chip for |n| cycles of 20 ms.
Samples Measure(const std::string &text, int n) {
    Scenario sc;
    std::string err;
    EXPECT_TRUE(ParseScenario(text, "test.zsc", &sc, &err)) << err;
    Motion m;
    MotionInit(&m, sc);
    Chip chip;
    ChipPowerOn(&chip);
    ChipSeed(&chip, 3);
    Samples s;
    size_t next = 0;
    for (int k = 0; k < n; k++) {
        int64_t t = k * 20000LL;
        while (next < sc.events.size() && sc.events[next].t_us <= t) {
            MotionApply(&m, sc.events[next++], t);
        }
        MotionUpdate(&m, t, &chip.phys);
        AccDataRecord r = ChipDrawSample(&chip);
        s.axis[0].push_back(r.x / 9807.0);
        s.axis[1].push_back(r.y / 9807.0);
        s.axis[2].push_back(r.z / 9807.0);
    }
    return s;
}

double Mean(const std::vector<double> &v) {
    double s = 0.0;
    for (double x : v) {
        s += x;
    }
    return s / v.size();
}

double Rms(const std::vector<double> &v) {
    double m = Mean(v), s = 0.0;
    for (double x : v) {
        s += (x - m) * (x - m);
    }
    return sqrt(s / v.size());
}

// The figures of the first row of |text|'s motion, run for |duration| with |seed|.
MotionStats Figures(const std::string &text, int64_t duration_us, uint64_t seed = 1) {
    Scenario sc;
    std::string err;
    EXPECT_TRUE(ParseScenario(text, "test.zsc", &sc, &err)) << err;
    std::vector<MotionStats> rows = MeasureMotion(sc, seed, duration_us);
    EXPECT_FALSE(rows.empty());
    return rows.empty() ? MotionStats() : rows.front();
}

constexpr int64_t kMinute = 60000000;

// Each figure of a real phone handled in the hand, within 20 % (the judged
// still share within 5 points), over two seeds.
TEST(SimMotionModels, HoldMatchesAHandledPhoneColumnForColumn) {
    for (uint64_t seed : {1, 4}) {
        MotionStats h = Figures("noise chip\nhold\n", 30 * kMinute, seed);
        EXPECT_NEAR(h.GateShare(), 0.479, 0.2 * 0.479) << seed;
        EXPECT_NEAR(h.JudgedStillShare(), 0.342, 0.05) << seed;
        EXPECT_NEAR(h.MeanStretchS(), 0.94, 0.2 * 0.94) << seed;
        EXPECT_NEAR(h.var_p10, 0.0009, 0.2 * 0.0009) << seed;
        EXPECT_NEAR(h.var_p50, 0.021, 0.2 * 0.021) << seed;
        EXPECT_NEAR(h.var_p90, 0.070, 0.2 * 0.070) << seed;
        EXPECT_NEAR(h.norm_sd_g, 0.074, 0.2 * 0.074) << seed;
        EXPECT_NEAR(h.dominant_hz, 0.39, 0.2 * 0.39) << seed;
    }
    // Held up to read by default; "here" keeps the pose it is in.
    Samples up = Measure("hold for 1m\n", 3000);
    Samples flat = Measure("hold here for 1m\n", 3000);
    EXPECT_NEAR(asin(Mean(up.axis[1])) * 180 / M_PI, 35.0, 5.0);
    EXPECT_NEAR(Mean(flat.axis[1]), 0.0, 0.1);
    // The old steady hand, named by its parameters, is as calm as it was.
    MotionStats old =
        Figures("noise chip\nhold 12 band 0.2 2 acc 0.02 acc-band 0.2 2 pauses 0 bursts 0 here\n",
                30 * kMinute);
    EXPECT_NEAR(old.GateShare(), 0.62, 0.03);
    EXPECT_NEAR(old.JudgedStillShare(), 0.343, 0.03);
    EXPECT_NEAR(old.MeanStretchS(), 0.37, 0.04);
    EXPECT_NEAR(old.norm_sd_g, 0.020, 0.003);
}

// A real walk in the hand: steps at about 1.8 Hz, |a| spread 0.23 g, window
// variances as a real walk's, and almost never judged still, at any pose.
TEST(SimMotionModels, WalkIsRarelyJudgedStillAtAnyPose) {
    MotionStats w = Figures("noise chip\npose 35 0\nwalk in hand\n", 20 * kMinute);
    EXPECT_NEAR(w.dominant_hz, 1.8, 0.05);
    EXPECT_NEAR(w.norm_sd_g, 0.229, 0.2 * 0.229);
    EXPECT_NEAR(w.GateShare(), 0.109, 0.2 * 0.109);
    EXPECT_NEAR(w.var_p10, 0.020, 0.2 * 0.020);
    EXPECT_NEAR(w.var_p50, 0.039, 0.2 * 0.039);
    EXPECT_NEAR(w.var_p90, 0.069, 0.2 * 0.069);
    EXPECT_LT(w.JudgedStillShare(), 0.01);
    for (const char *pose : {"0 0", "60 0", "90 0", "180 0", "35 90", "-40 30"}) {
        MotionStats p =
            Figures(std::string("noise chip\npose ") + pose + "\nwalk in hand\n", 10 * kMinute);
        EXPECT_LT(p.JudgedStillShare(), 0.05) << pose;
    }
    MotionStats pocket = Figures("noise chip\npose 80 0\nwalk in pocket\n", 10 * kMinute);
    EXPECT_LT(pocket.JudgedStillShare(), 0.05);
    EXPECT_GT(pocket.norm_sd_g, w.norm_sd_g * 1.1);
}

// Sway: |a| peaks at its rate, its spread follows its acceleration, and its
// angle rocks the device sideways.
TEST(SimMotionModels, SwayFollowsItsRateAngleAndAcceleration) {
    for (double rate : {0.6, 1.4}) {
        MotionStats s =
            Figures("noise chip\nsway rate " + std::to_string(rate) + "\n", 10 * kMinute);
        EXPECT_NEAR(s.dominant_hz, rate, 0.05) << rate;
    }
    double sd1 = Figures("sway acc 0.1\n", 10 * kMinute).norm_sd_g;
    double sd2 = Figures("sway acc 0.2\n", 10 * kMinute).norm_sd_g;
    EXPECT_NEAR(sd2 / sd1, 2.0, 0.2);
    Samples calm = Measure("sway angle 0 acc 0\n", 3000);
    Samples rocked = Measure("sway angle 20 acc 0\n", 3000);
    EXPECT_LT(Rms(calm.axis[0]), 0.06);
    EXPECT_NEAR(Rms(rocked.axis[0]), sin(20 * M_PI / 180) / sqrt(2.0), 0.05);
}

TEST(SimChipNoise, LevelsCorrelationSpikesAndSteps) {
    Samples s = Measure("noise chip levels 0.001 0.0015 0.003 corr 0.3 spikes 0 0 step 0\n", 40000);
    const double want[3] = {0.001, 0.0015, 0.003};
    for (int a = 0; a < 3; a++) {
        EXPECT_NEAR(Rms(s.axis[a]), want[a], want[a] * 0.05) << a;
    }
    const std::vector<double> &z = s.axis[2];
    double m = Mean(z), c0 = 0.0, c1 = 0.0;
    for (size_t k = 1; k < z.size(); k++) {
        c0 += (z[k] - m) * (z[k] - m);
        c1 += (z[k] - m) * (z[k - 1] - m);
    }
    EXPECT_NEAR(c1 / c0, 0.3, 0.03);

    // 2 % of samples carry a 6-level spike: that many lie beyond 4 levels.
    Samples sp =
        Measure("noise chip levels 0.002 0.002 0.002 corr 0 spikes 0.02 6 step 0\n", 40000);
    int beyond = 0;
    for (double x : sp.axis[0]) {
        beyond += fabs(x) > 4 * 0.002;
    }
    EXPECT_NEAR(beyond / 40000.0, 0.02, 0.004);

    // The phone-class default: outputs on a 1/4096 g grid (within the
    // driver's rounding to counts), X and Y quieter than Z.
    Samples ph = Measure("noise chip\n", 20000);
    for (const std::vector<double> &a : ph.axis) {
        for (double g : a) {
            double steps = g * 4096.0;
            ASSERT_LE(fabs(steps - nearbyint(steps)), 4096.0 / 9807.0 / 2.0 + 1e-9) << g;
        }
    }
    EXPECT_GT(Rms(ph.axis[2]), 1.6 * Rms(ph.axis[0]));
}

TEST(SimRecording, ResamplesAndConvertsUnits) {
    // A ramp at 100 Hz in m/s2 and at 25 Hz in counts: both land on the
    // straight line at every 20 ms cycle.
    std::string fast = "x,y,z\n", slow = "# slow\n";
    for (int k = 0; k <= 200; k++) {
        char line[96];
        snprintf(line, sizeof line, "%.6f,0,9.80665\n", 0.0980665 * k);  // 0.01 g a sample
        fast += line;
    }
    for (int k = 0; k <= 50; k++) {
        slow += std::to_string(40 * k) + ",0,1000\n";  // 0.04 g a sample at 1000 counts/g
    }
    Recording a, b;
    std::string err;
    ASSERT_TRUE(LoadRecording(fast, 100.0, 1.0 / 9.80665, &a, &err)) << err;
    ASSERT_TRUE(LoadRecording(slow, 25.0, 1.0 / 1000.0, &b, &err)) << err;
    ASSERT_EQ(a.x.size(), 101u);
    ASSERT_EQ(b.x.size(), 101u);
    for (size_t j = 1; j + 1 < a.x.size(); j++) {
        EXPECT_NEAR(a.x[j], 0.02 * j, 1e-6) << j;
        EXPECT_NEAR(b.x[j], 0.02 * j, 1e-6) << j;
        EXPECT_NEAR(a.z[j], 1.0, 1e-6);
    }
    EXPECT_FALSE(LoadRecording("1,2\n", 50.0, 1.0, &a, &err));
    EXPECT_EQ(err, "line 1: expected x,y,z as numbers");
}

TEST(SimRecording, InjectedBiasIsRecoveredFromARecordingThatTurnsOver) {
    // Ten 20 s stays alternating face up and face down, 1 s turns between,
    // recorded at 40 Hz in counts of 4096 per g.
    ScratchDir dir;
    FILE *f = fopen(dir.File("turns.csv").c_str(), "w");
    ASSERT_NE(f, nullptr);
    const int per_stay = 40 * 21;
    for (int k = 0; k < 10 * per_stay; k++) {
        int stay = k / per_stay, in = k % per_stay;
        double from = stay % 2 ? -1.0 : 1.0;
        double t = in < 40 ? in / 40.0 : 1.0;  // the first second turns
        double ang = stay == 0 ? 0.0 : M_PI * t;
        double z = stay == 0 ? 1.0 : -from * cos(ang);
        double y = stay == 0 ? 0.0 : sin(ang);
        fprintf(f, "0,%.0f,%.0f\n", 4096 * y, 4096 * z);
    }
    fclose(f);
    RunResult r = test::RunText("duration 4m\nnoise chip\nbias 0.23\nplay " +
                                    dir.File("turns.csv") + " rate 40 units counts 4096\n",
                                dir);
    ASSERT_EQ(r.played.size(), 1u);
    EXPECT_EQ(r.played[0].t0_us, 0);
    EXPECT_EQ(r.played[0].units, "counts 4096");
    EXPECT_GT(r.programmed, 0);
    EXPECT_LT(fabs(r.final_residual_g), r.step_g);
    EXPECT_TRUE(r.motion_models);
}

}  // namespace
}  // namespace sim
