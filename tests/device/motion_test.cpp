// The motion models, the chip's shaped noise and recorded motion, judged by
// the statistics of what the chip measures over a run, not by their code.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "device/chip.h"
#include "device/motion.h"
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

// The engine's gate: the largest of the three 20-sample variances.
double ShareOfStillWindows(const Samples &s) {
    int still = 0, total = 0;
    for (size_t i = 20; i <= s.axis[0].size(); i++) {
        double vmax = 0.0;
        for (const std::vector<double> &a : s.axis) {
            std::vector<double> w(a.begin() + (i - 20), a.begin() + i);
            vmax = std::max(vmax, Rms(w) * Rms(w) * 20.0 / 19.0);
        }
        still += vmax <= 0.02;
        total++;
    }
    return static_cast<double>(still) / total;
}

TEST(SimMotionModels, HandlingPassesTheStillnessGateInAShareOfItsWindows) {
    // A hand's wander often stays under 0.02 g^2, as on real phones; a
    // wilder hand passes less often, a calm one almost always.
    double share = ShareOfStillWindows(Measure("noise chip\nhold\n", 30000));
    EXPECT_GT(share, 0.45);
    EXPECT_LT(share, 0.8);
    EXPECT_LT(ShareOfStillWindows(Measure("noise chip\nhold 25\n", 30000)), share - 0.2);
    EXPECT_GT(ShareOfStillWindows(Measure("noise chip\nhold 3\n", 30000)), 0.99);
}

TEST(SimMotionModels, WalkingSpectrumPeaksAtTheStepRate) {
    for (const char *how : {"in hand", "in pocket"}) {
        Samples s = Measure(std::string("walk ") + how + "\n", 3000);  // 60 s face up
        const std::vector<double> &z = s.axis[2];
        double m = Mean(z), best = 0.0, best_hz = 0.0;
        for (double f = 0.5; f <= 6.0; f += 0.02) {
            double re = 0.0, im = 0.0;
            for (size_t k = 0; k < z.size(); k++) {
                re += (z[k] - m) * cos(2 * M_PI * f * k * 0.02);
                im += (z[k] - m) * sin(2 * M_PI * f * k * 0.02);
            }
            if (re * re + im * im > best) {
                best = re * re + im * im;
                best_hz = f;
            }
        }
        EXPECT_NEAR(best_hz, 1.9, 0.1) << how;
    }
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
}  // namespace device
