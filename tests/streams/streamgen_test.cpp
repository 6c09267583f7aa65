// The generated streams must contain what their names promise, seen from the
// samples alone, the way the engine's stillness gate would see them; and a
// seed must give the same bytes every time.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "streamgen.h"

namespace {

std::vector<StreamRow> Rows(const char *mix, uint64_t seed) {
    std::vector<StreamRow> rows;
    // Collects every generated row in order; the count StreamGenerate returns must match what
    // reached the callback.
    int64_t n = StreamGenerate(
        mix, seed,
        [](const StreamRow *row, void *ctx) {
            static_cast<std::vector<StreamRow> *>(ctx)->push_back(*row);
        },
        &rows);
    EXPECT_EQ(n, (int64_t)rows.size());
    return rows;
}

std::string Csv(const char *mix, uint64_t seed) {
    char *buf = nullptr;
    size_t len = 0;
    // open_memstream gives a FILE that grows a heap buffer; buf and len are only valid after
    // fclose, and the buffer is then freed here.
    FILE *f = open_memstream(&buf, &len);
    StreamWriteCsv(mix, seed, f);
    fclose(f);
    std::string text(buf, len);
    free(buf);
    return text;
}

// A stretch of consecutive 20-sample windows whose variance on every axis is
// at most |gate| g^2, with the mean of all its samples in g.
struct StillRun {
    // Index of the last sample of the first still window, not of its first sample.
    size_t first;
    // Number of still windows in the run; each new window adds one sample, so this is also the
    // number of samples summed into x, y and z.
    size_t length;
    double x, y, z;
    double zmin, zmax;  // smallest and largest window mean of z
};

std::vector<StillRun> StillRuns(const std::vector<StreamRow> &rows, double gate = 0.02,
                                size_t min_length = 30) {
    std::vector<StillRun> runs;
    const double g = kStreamCountsPerG;
    StillRun cur{};
    bool in_run = false;
    double sx = 0, sy = 0, sz = 0;
    // i is the last sample of a 20-sample window, so the first window is rows 0 to 19. The loop
    // goes one step past the end so that a run still open at the last window is closed and kept.
    for (size_t i = 19; i <= rows.size(); ++i) {
        bool still = false;
        double mz = 0;
        if (i < rows.size()) {
            double m[3] = {0, 0, 0}, v[3] = {0, 0, 0};
            for (size_t k = i - 19; k <= i; ++k) {
                m[0] += rows[k].x / g;
                m[1] += rows[k].y / g;
                m[2] += rows[k].z / g;
            }
            for (double &a : m)
                a /= 20;
            for (size_t k = i - 19; k <= i; ++k) {
                v[0] += (rows[k].x / g - m[0]) * (rows[k].x / g - m[0]);
                v[1] += (rows[k].y / g - m[1]) * (rows[k].y / g - m[1]);
                v[2] += (rows[k].z / g - m[2]) * (rows[k].z / g - m[2]);
            }
            // Sample variance over 19 degrees of freedom; a window counts as still only if all
            // three axes stay within the gate.
            still = v[0] / 19 <= gate && v[1] / 19 <= gate && v[2] / 19 <= gate;
            mz = m[2];
        }
        if (still) {
            if (!in_run) {
                // A run of length 30 that starts here covers windows ending at i through i+29.
                cur = StillRun{i, 0, 0, 0, 0, mz, mz};
                sx = sy = sz = 0;
                in_run = true;
            }
            cur.length++;
            // Only the newest sample of each still window is added, so the run's mean is taken
            // over the samples from first to first+length-1.
            sx += rows[i].x / g;
            sy += rows[i].y / g;
            sz += rows[i].z / g;
            cur.zmin = std::min(cur.zmin, mz);
            cur.zmax = std::max(cur.zmax, mz);
        } else if (in_run) {
            in_run = false;
            // Short runs are dropped; with the default of 30, a still stretch must span at least
            // 30 consecutive windows to be reported.
            if (cur.length >= min_length) {
                cur.x = sx / cur.length;
                cur.y = sy / cur.length;
                cur.z = sz / cur.length;
                runs.push_back(cur);
            }
        }
    }
    return runs;
}

int FaceChanges(const std::vector<StillRun> &runs) {
    int changes = 0;
    for (size_t i = 1; i < runs.size(); ++i) {
        // Only the sign of z between neighbouring runs counts, so a run near z = 0 can add or
        // remove a change.
        changes += (runs[i - 1].z > 0) != (runs[i].z > 0);
    }
    return changes;
}

int Jumps(const std::vector<StillRun> &runs) {
    int jumps = 0;
    for (size_t i = 1; i < runs.size(); ++i) {
        // A move of more than 2.4 g in z between neighbouring runs; turning from +1 g to -1 g
        // gives only 2 g, so a turn does not count.
        jumps += fabs(runs[i].z - runs[i - 1].z) > 2.4;
    }
    return jumps;
}

int BeyondOneG(const std::vector<StillRun> &runs) {
    return (int)std::count_if(runs.begin(), runs.end(),
                              [](const StillRun &r) { return r.x * r.x + r.y * r.y > 1.0; });
}

size_t LongestSteadyRun(const std::vector<StillRun> &runs) {
    size_t best = 0;
    for (const StillRun &r : runs) {
        // Only runs whose window means of z spread by no more than 0.2 g count, the same spread
        // that decides whether the engine's long window is evaluated.
        if (r.zmax - r.zmin <= 0.2) {
            best = std::max(best, r.length);
        }
    }
    return best;
}

int Restarts(const std::vector<StreamRow> &rows) {
    return (int)std::count_if(rows.begin(), rows.end(),
                              [](const StreamRow &r) { return r.restart == 1; });
}

TEST(StreamGen, EveryMixIsReproducibleSeededAndFreeOfSkippedSamples) {
    int mixes = 0;
    for (const char *const *name = StreamMixNames(); *name; ++name, ++mixes) {
        SCOPED_TRACE(*name);
        std::string a = Csv(*name, 7);
        EXPECT_EQ(a, Csv(*name, 7));
        EXPECT_NE(a, Csv(*name, 8));
        // The header is 14 characters including its newline.
        EXPECT_EQ(a.compare(0, 14, "x,y,z,restart\n"), 0);
        for (const StreamRow &r : Rows(*name, 7)) {
            // An all-zero row is dropped before it reaches the engine, so the stream must not
            // contain one.
            ASSERT_FALSE(r.x == 0 && r.y == 0 && r.z == 0);  // the daemon would skip it
            ASSERT_TRUE(r.restart == 0 || r.restart == 1);
        }
    }
    // Nine mixes are expected, matching the names the engine path test checks against streams.txt.
    EXPECT_EQ(mixes, 9);
}

TEST(StreamGen, UnknownMixIsRefused) {
    EXPECT_EQ(StreamGenerate(
                  "sideways", 1, [](const StreamRow *, void *) {}, nullptr),
              -1);
    EXPECT_EQ(StreamMixDescription("sideways"), nullptr);
    FILE *f = tmpfile();
    EXPECT_EQ(StreamWriteCsv("sideways", 1, f), -1);
    // A refused mix writes nothing, so the file position stays at 0.
    EXPECT_EQ(ftell(f), 0);  // not even a header
    fclose(f);
}

// Seeds 1 to 3 of each mix, as the cross-platform comparison uses them.
class MixContent : public ::testing::TestWithParam<uint64_t> {};

TEST_P(MixContent, FaceUpStaysFaceUp) {
    auto runs = StillRuns(Rows("face-up", GetParam()));
    ASSERT_GE(runs.size(), 3u);
    for (const StillRun &r : runs) {
        EXPECT_GT(r.z, 0.8);
    }
    EXPECT_GE(LongestSteadyRun(runs), 800u);
}

TEST_P(MixContent, TurnOverChangesFaceBetweenStills) {
    auto runs = StillRuns(Rows("turn-over", GetParam()));
    EXPECT_GE(FaceChanges(runs), 20);
    EXPECT_EQ(Jumps(runs), 0);  // turning over is an orientation change, not a jump
}

TEST_P(MixContent, SlowTiltDriftsMoreThanPointTwoGWithinOneStill) {
    auto runs = StillRuns(Rows("slow-tilt", GetParam()));
    int drifting = 0;
    for (const StillRun &r : runs) {
        drifting += r.zmax - r.zmin > 0.25;
    }
    EXPECT_GE(drifting, 2);
}

TEST_P(MixContent, LongStillHoldsOneFaceFarBeyondTheLongWindow) {
    auto runs = StillRuns(Rows("long-still", GetParam()));
    EXPECT_GE(LongestSteadyRun(runs), 2000u);
    // Turns before the long stay give the history entries it can extend.
    ASSERT_GE(runs.size(), 4u);
    // The first four runs must alternate face three times: each face change ahead of the long stay
    // is a history entry the long window can extend.
    EXPECT_GE(FaceChanges(std::vector<StillRun>(runs.begin(), runs.begin() + 4)), 3);
}

TEST_P(MixContent, NormaliseHasStillPointsBeyondOneG) {
    auto runs = StillRuns(Rows("normalise", GetParam()));
    EXPECT_GE(BeyondOneG(runs), 5);
}

TEST_P(MixContent, JumpsMoveTheStillPointMoreThanTwoPointFourG) {
    auto runs = StillRuns(Rows("jumps", GetParam()));
    EXPECT_GE(Jumps(runs), 8);
}

TEST_P(MixContent, MovingSitsOnBothSidesOfTheStillnessGate) {
    auto rows = Rows("moving", GetParam());
    // Vibration just under and just over 0.02 g^2: runs that a slightly
    // stricter gate no longer sees as still.
    size_t at_gate = 0, below = 0;
    for (const StillRun &r : StillRuns(rows, 0.02, 10))
        at_gate += r.length;
    for (const StillRun &r : StillRuns(rows, 0.015, 10))
        below += r.length;
    // Vibration near 0.02 g^2 must make at least 100 more samples still at the normal gate than at
    // 0.015, while fewer than half of all samples are still at 0.02.
    EXPECT_GT(at_gate, below + 100);
    EXPECT_LT(at_gate, rows.size() / 2);
}

TEST_P(MixContent, RestartsAskForRestartsThroughout) {
    auto rows = Rows("restarts", GetParam());
    EXPECT_EQ(rows.front().restart, 1);
    EXPECT_GE(Restarts(rows), 8);
    size_t last = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Row 0 must request a restart, so starting last at 0 is correct; after that, two restarts
        // may be at most 700 rows apart.
        if (rows[i].restart) {
            EXPECT_LE(i - last, 700u);
            last = i;
        }
    }
}

// Each MixContent test runs for seeds 1, 2 and 3.
INSTANTIATE_TEST_SUITE_P(Seeds, MixContent, ::testing::Values(1u, 2u, 3u));

TEST(StreamGen, MixedIsLongAndHoldsEveryKindOfEvent) {
    auto rows = Rows("mixed", 1);
    EXPECT_GE(rows.size(), 200000u);
    auto runs = StillRuns(rows);
    EXPECT_GE(FaceChanges(runs), 20);
    EXPECT_GE(Jumps(runs), 1);
    EXPECT_GE(BeyondOneG(runs), 1);
    // 1100 steadily still samples exceed the 1000-point long window with a margin for windows at
    // its edges.
    EXPECT_GE(LongestSteadyRun(runs), 1100u);
    EXPECT_GE(Restarts(rows), 1);
}

}  // namespace
