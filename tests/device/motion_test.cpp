// The motion models, the chip's shaped noise and recorded motion, judged by
// the statistics of what the chip measures over a run, not by their code.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/catalogue.h"
#include "device/chip.h"
#include "device/motion.h"
#include "device/motion_stats.h"
#include "device/recording.h"
#include "support/scratch_dir.h"
#include "tests/device/run_text.h"

namespace device {
namespace {

using support::ScratchDir;

struct Samples {
    std::vector<double> axis[3];  // measured, g
};

// Plays |text|'s motion through the chip for |n| cycles of 20 ms.
Samples Measure(const std::string &text, int n) {
    Scenario sc;
    std::string err;
    EXPECT_TRUE(ReadScenario(text, "test.zsc", &sc, &err)) << err;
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
    EXPECT_TRUE(ReadScenario(text, "test.zsc", &sc, &err)) << err;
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

Recording Load(const std::string &text, const std::string &format_words) {
    Scenario sc;
    std::string err;
    ScratchDir dir;
    FILE *f = fopen(dir.File("r.csv").c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    EXPECT_TRUE(ReadScenario("play r.csv " + format_words + "\n", dir.File("s.zsc"), &sc, &err))
        << err;
    return sc.recordings.empty() ? Recording() : sc.recordings[0];
}

// The play line's error for |text| with |format_words|.
std::string PlayError(const std::string &text, const std::string &format_words) {
    ScratchDir dir;
    FILE *f = fopen(dir.File("r.csv").c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    Scenario sc;
    std::string err;
    EXPECT_FALSE(ReadScenario("duration 1m\nplay r.csv " + format_words + "\n", dir.File("s.zsc"),
                              &sc, &err));
    return err;
}

// |n| lines "x,0,z" |rate| apart, x rising by |dx| a line; with |stamped|, the
// time in s first.
std::string Lines(int n, double rate, double dx, double z, bool stamped = false) {
    std::string s;
    for (int k = 0; k < n; k++) {
        char line[96];
        snprintf(line, sizeof line, "%.9g,0,%.9g\n", dx * k, z);
        s += (stamped ? std::to_string(k / rate) + "," : "") + line;
    }
    return s;
}

TEST(SimRecording, ResamplesToTheNearestSampleInTimeAndKeepsItsNoise) {
    // A ramp at 100 Hz in m/s2 lands on every other sample; at 25 Hz in
    // counts, each sample serves the cycle on it and the one after.
    Recording a = Load("x,y,z\n" + Lines(201, 100, 0.0980665, 9.80665), "rate 100 units m/s2");
    Recording b = Load("# slow\n" + Lines(51, 25, 40, 1000), "rate 25 units counts 1000");
    ASSERT_EQ(a.x.size(), 101u);
    ASSERT_EQ(b.x.size(), 101u);
    for (size_t j = 0; j < a.x.size(); j++) {
        EXPECT_NEAR(a.x[j], 0.02 * j, 1e-6) << j;
        EXPECT_NEAR(b.x[j], 0.04 * (j / 2), 1e-6) << j;
        EXPECT_NEAR(a.z[j], 1.0, 1e-6);
    }
    // Time stamps in ms, 10 ms apart with a jitter, and mg: the stamps decide.
    std::string stamped;
    for (int k = 0; k < 500; k++) {
        double t = 10.0 * k + (k % 3 - 1) * 2.0;
        stamped += std::to_string(1000.0 + t) + "," + std::to_string(t / 10) + ",0,1000\n";
    }
    Recording c = Load(stamped, "units mg time 1 ms");
    EXPECT_NEAR(c.rate_hz, 100.0, 0.1);
    for (size_t j = 0; j < c.x.size(); j++) {
        EXPECT_NEAR(c.x[j] * 1e4, 20.0 * j, 5.0) << j;  // the nearest stamp's time, ms
    }
    // A still device's white noise keeps its level on each axis, from a
    // slower and from a faster file.
    for (double rate : {25.0, 180.0}) {
        std::string noisy;
        uint64_t rng = 7;
        for (int k = 0; k < 20000; k++) {
            double v[3];
            for (double &x : v) {
                double u1 = (SimRandom(&rng) >> 11) * (1.0 / 9007199254740992.0) + 1e-12;
                double u2 = (SimRandom(&rng) >> 11) * (1.0 / 9007199254740992.0);
                x = 0.002 * sqrt(-2 * log(u1)) * cos(2 * M_PI * u2);
            }
            char line[96];
            snprintf(line, sizeof line, "%.6f,%.6f,%.6f\n", v[0], v[1], 1.0 + v[2]);
            noisy += line;
        }
        Recording n = Load(noisy, "rate " + std::to_string(rate) + " units g");
        const std::vector<float> *axes[3] = {&n.x, &n.y, &n.z};
        for (const std::vector<float> *ax : axes) {
            std::vector<double> v(ax->begin(), ax->end());
            EXPECT_NEAR(Rms(v), 0.002, 0.0002) << rate;
        }
    }
}

TEST(SimRecording, RefusesWhatItCannotPlayTruthfully) {
    const std::string earth = Lines(100, 50, 0, 9.81);
    struct {
        std::string text, words, error;
    } cases[] = {
        {earth, "rate 50",
         "2: 'play' needs the recording's units: units g, mg, m/s2 or counts PER_G"},
        {earth, "units g",
         "2: recording r.csv: median |a| is 9.81 g in the units given, not 0.5 to 2 g; it "
         "looks like units m/s2"},
        {Lines(100, 50, 0, 4100), "units g",
         "2: recording r.csv: median |a| is 4100 g in the units given, not 0.5 to 2 g; it looks "
         "like units counts 4096"},
        {Lines(100, 50, 0, 998), "units m/s2",
         "2: recording r.csv: median |a| is 101.8 g in the units given, not 0.5 to 2 g; it looks "
         "like units mg"},
        {Lines(100, 50, 0, 0.01), "units g",
         "2: recording r.csv: median |a| is 0.01 g in the units given, not 0.5 to 2 g; no unit "
         "makes it about 1 g"},
        {"1,2\n", "units g", "2: recording r.csv: line 1: expected x,y,z as numbers"},
        {Lines(100, 100, 0, 1, true), "units g time 1 s rate 50",
         "2: recording r.csv: its time stamps give 100 Hz, not the 50 Hz of 'rate'"},
        {"0,0,0,1\n1,0,0,1\n1,0,0,1\n", "units g time 1 s",
         "2: recording r.csv: line 3: the time stamps must increase"},
        {earth, "units m/s2 time 5 s",
         "2: 'time' needs the time column, 1 to 4, and its unit s, ms, us or ns"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PlayError(c.text, c.words), c.error) << c.words;
    }
}

// Slow handling that never spans 0.04 g within 0.4 s still moves: the
// flags agree with a rule of 1 s per-axis standard deviation over 0.01 g.
TEST(SimRecording, TrulyMovingAgreesWithTheSpreadOverASecond) {
    std::string slow;
    std::vector<double> y;
    for (int k = 0; k < 50 * 90; k++) {
        double t = k / 50.0;
        double p = t > 15 && t < 75 ? 15.0 * M_PI / 180 * sin(2 * M_PI * 0.05 * (t - 15)) : 0.0;
        y.push_back(sin(p));
        slow += "0," + std::to_string(sin(p)) + "," + std::to_string(cos(p)) + "\n";
    }
    Recording r = Load(slow, "units g");
    int agree = 0, moving = 0, span_rule = 0;
    for (size_t j = 0; j < y.size(); j++) {
        size_t lo = j >= 25 ? j - 25 : 0, hi = std::min(y.size(), lo + 50);
        std::vector<double> w(y.begin() + lo, y.begin() + hi);
        bool sd_rule = Rms(w) > 0.01;
        agree += sd_rule == (r.moving[j] != 0);
        moving += sd_rule;
        size_t l2 = j >= 10 ? j - 10 : 0, h2 = std::min(y.size(), l2 + 20);
        auto mm = std::minmax_element(y.begin() + l2, y.begin() + h2);
        span_rule += *mm.second - *mm.first > 0.04;
    }
    EXPECT_GT(moving, 50 * 40);
    EXPECT_LT(span_rule, moving * 3 / 4);  // the 0.4 s span alone misses a quarter and more
    EXPECT_GT(agree, static_cast<int>(y.size()) - 50);
}

// A recorded board that rests at its own levels (1.066 g face up, 0.973 g
// face down: its own Z offset +0.0465 g) turns over with a bias injected: no
// resting window counts as motion, the summary names its apparent Z offset,
// and after the end it keeps reading what it last recorded.
TEST(SimRecording, ARecordedDeviceIsJudgedAgainstItsOwnRestingLevel) {
    ScratchDir dir;
    FILE *f = fopen(dir.File("board.csv").c_str(), "w");
    ASSERT_NE(f, nullptr);
    const int per_stay = 40 * 21;
    for (int k = 0; k < 10 * per_stay; k++) {
        int stay = k / per_stay, in = k % per_stay;
        double ang = M_PI * (stay + (stay > 0 && in < 40 ? in / 40.0 - 1.0 : 0.0));
        double z = cos(ang) * 1.0195 + 0.0465;  // scale and Z offset of the board
        fprintf(f, "0,%.0f,%.0f\n", 4096 * 1.0195 * sin(ang), 4096 * z);
    }
    fclose(f);
    RunResult r = test::RunText("duration 5m\nnoise chip\nbias 0.23\nplay " +
                                    dir.File("board.csv") + " rate 40 units counts 4096\n",
                                dir);
    ASSERT_EQ(r.played.size(), 1u);
    EXPECT_EQ(r.played[0].units, "counts 4096");
    ASSERT_TRUE(r.played[0].BothFaces());
    EXPECT_NEAR((r.played[0].rest_z_up + r.played[0].rest_z_down) / 2, 0.0465, 0.0005);
    EXPECT_GT(r.programmed, 0);
    EXPECT_EQ(r.settled_from_motion, 0);
    // The engine calibrates the board's own offset with the injected bias.
    EXPECT_LT(fabs(r.final_residual_g + 0.0465), r.step_g / 2);

    Scenario sc;
    std::string err;
    ASSERT_TRUE(
        ReadScenario("play board.csv rate 40 units counts 4096\n", dir.File("s.zsc"), &sc, &err))
        << err;
    Motion m;
    MotionInit(&m, sc);
    MotionApply(&m, sc.events[0], 0);
    ChipPhysics phys;
    MotionUpdate(&m, 300000000, &phys);
    EXPECT_FALSE(m.play.playing);
    const Recording &rec = sc.recordings[0];
    EXPECT_EQ(phys.gravity[2], rec.z.back());
    EXPECT_NEAR(phys.gravity[2], -0.973, 0.001);
}

}  // namespace
}  // namespace device
