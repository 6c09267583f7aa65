// The streams that are replayed on every platform (streams.txt) are only as
// good a proof as the engine paths they drive. Each stream runs here through
// the engine exactly as zcal-replay runs it, and every call is classified from
// the engine's state before and after it: orientation changes, orientation
// jumps, normalised still points, drifts handed to the strict solver, full
// 1000-point long windows (and those that extend the offset history), settled
// offsets and restarts.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "acccali/acccali.h"
#include "acccali/acccali_internal.h"
#include "daemon/daemon.h"
#include "device/seam.h"
#include "gtest/gtest.h"
#include "streamgen.h"

namespace {

struct Paths {
    int64_t updates = 0;
    int64_t still_calls = 0;
    int64_t face_changes = 0;
    int64_t jumps = 0;
    int64_t normalised = 0;
    int64_t pairs = 0;
    int64_t long_windows = 0;
    int64_t long_extends = 0;
    int64_t settled = 0;
    int64_t restarts = 0;

    void Add(const Paths &o) {
        updates += o.updates;
        still_calls += o.still_calls;
        face_changes += o.face_changes;
        jumps += o.jumps;
        normalised += o.normalised;
        pairs += o.pairs;
        long_windows += o.long_windows;
        long_extends += o.long_extends;
        settled += o.settled;
        restarts += o.restarts;
    }
};

struct Run {
    Paths paths;
    AccCaliResult result = {0.0f, 0.0f, 0.0f};
};

bool NoPrevious(const AccCaliState &s) {
    return s.prev_mean.x == 0.0f && s.prev_mean.y == 0.0f && s.prev_mean.z == 0.0f;
}

// One row, as zcal-replay handles it, classified by what the call did.
void Feed(const StreamRow *row, void *ctx) {
    Run &run = *static_cast<Run *>(ctx);
    Paths &p = run.paths;
    if (row->restart == 1) {
        AccCaliRestart();
        p.restarts++;
    }
    if (row->x == 0 && row->y == 0 && row->z == 0) {
        return;
    }
    const AccSample sample = DaemonSampleFromRaw(AccDataRecord{row->x, row->y, row->z});
    const AccCaliState pre = AccCaliInstance();
    const int32_t code = AccCaliUpdate(&sample, &run.result);
    const AccCaliState &post = AccCaliInstance();
    p.updates++;
    p.settled += code == 2;
    if (post.still_count != kAccStillCalls) {
        return;  // the still stage did not run
    }
    p.still_calls++;
    // The still stage leaves the window as it found it: its means are the
    // still point before normalisation.
    const float mx = acccali::WindowMean(post.win_x);
    const float my = acccali::WindowMean(post.win_y);
    const float mz = acccali::WindowMean(post.win_z);
    const bool normalised = (1.0f - mx * mx) - my * my < 0.0f;
    p.normalised += normalised;
    if (pre.reset_pending || NoPrevious(pre)) {
        return;  // first still point
    }
    if (NoPrevious(post)) {
        EXPECT_EQ(code, 0);
        p.jumps++;
        return;
    }
    const double dz = fabsf(mz - pre.prev_mean.z);
    if (dz > 0.2) {
        p.face_changes++;
        return;
    }
    // Same orientation. A normalised point starts the window afresh;
    // otherwise the window only empties on a pair with an extreme point or on
    // the 1000th point. A pair needs a Z spread over 0.2, so a 1000th point
    // with less is surely evaluated (spreads over 0.2 there go uncounted).
    if (normalised || post.acc_count != 0) {
        return;
    }
    const double hi = fmax(pre.maxz.z, mz);
    const double lo = fmin(pre.minz.z, mz);
    if (pre.acc_count != kAccLongWindowPoints - 1) {
        p.pairs++;
        return;
    }
    if (hi - lo > 0.2) {
        return;
    }
    p.long_windows++;
    const bool extended = pre.hist_count >= 1 && pre.hist_count <= kAccHistorySize - 1 &&
                          (post.hist_count == pre.hist_count + 1 ||
                           (pre.hist_count == kAccHistorySize - 1 && post.hist_count == 0));
    p.long_extends += extended;
}

Paths Replay(const char *mix, uint64_t seed) {
    AccCaliResetForNewProcess();
    device::Device quiet;  // the engine's log lines are only counted
    device::Plug(&quiet);
    Run run;
    EXPECT_GT(StreamGenerate(mix, seed, Feed, &run), 0) << mix;
    device::Unplug();
    AccCaliResetForNewProcess();
    return run.paths;
}

// The "mix seed" lines of streams.txt.
std::vector<std::pair<std::string, uint64_t>> ListedStreams() {
    std::vector<std::pair<std::string, uint64_t>> list;
    FILE *f = fopen(ZCAL_STREAMS_LIST, "r");
    EXPECT_NE(f, nullptr) << ZCAL_STREAMS_LIST;
    if (f == nullptr) {
        return list;
    }
    char line[256];
    while (fgets(line, sizeof line, f)) {
        char mix[64];
        unsigned long long seed = 0;
        if (line[0] == '#' || sscanf(line, "%63s %llu", mix, &seed) != 2) {
            continue;
        }
        list.emplace_back(mix, seed);
    }
    fclose(f);
    return list;
}

class ListedStreamsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const auto &[mix, seed] : ListedStreams()) {
            Paths p = Replay(mix.c_str(), seed);
            per_mix_[mix].Add(p);
            total_.Add(p);
            seeds_[mix]++;
            printf(
                "%-10s %2llu: %7lld updates %6lld still, %3lld turns %3lld jumps %5lld "
                "normalised, %3lld pairs, %2lld long windows (%lld extend), %3lld settled, "
                "%3lld restarts\n",
                mix.c_str(), (unsigned long long)seed, (long long)p.updates,
                (long long)p.still_calls, (long long)p.face_changes, (long long)p.jumps,
                (long long)p.normalised, (long long)p.pairs, (long long)p.long_windows,
                (long long)p.long_extends, (long long)p.settled, (long long)p.restarts);
        }
    }
    static std::map<std::string, Paths> per_mix_;
    static std::map<std::string, int> seeds_;
    static Paths total_;
};

std::map<std::string, Paths> ListedStreamsTest::per_mix_;
std::map<std::string, int> ListedStreamsTest::seeds_;
Paths ListedStreamsTest::total_;

TEST_F(ListedStreamsTest, EveryMixIsListedWithKnownNames) {
    int mixes = 0;
    for (const char *const *name = StreamMixNames(); *name; ++name, ++mixes) {
        EXPECT_GE(seeds_[*name], 1) << *name << " is not in streams.txt";
    }
    EXPECT_EQ(seeds_.size(), static_cast<size_t>(mixes)) << "streams.txt names an unknown mix";
}

// What each mix must make the engine do, summed over its listed seeds.
TEST_F(ListedStreamsTest, EachMixDrivesTheEnginePathsItIsNamedFor) {
    struct Want {
        const char *mix;
        int64_t Paths::*field;
        int64_t at_least;
        const char *what;
    };
    const Want wants[] = {
        {"turn-over", &Paths::face_changes, 40, "orientation changes"},
        {"turn-over", &Paths::settled, 4, "settled offsets"},
        {"slow-tilt", &Paths::pairs, 4, "drifts handed to the strict solver"},
        {"long-still", &Paths::long_windows, 6, "long windows"},
        {"long-still", &Paths::long_extends, 2, "long windows extending the history"},
        {"normalise", &Paths::normalised, 1000, "normalised still points"},
        {"normalise", &Paths::face_changes, 8, "orientation changes"},
        {"jumps", &Paths::jumps, 16, "orientation jumps"},
        {"restarts", &Paths::restarts, 16, "restarts"},
        {"mixed", &Paths::long_windows, 10, "long windows"},
        {"mixed", &Paths::pairs, 1, "drifts handed to the strict solver"},
        {"mixed", &Paths::long_extends, 1, "long windows extending the history"},
        {"mixed", &Paths::jumps, 5, "orientation jumps"},
        {"mixed", &Paths::normalised, 100, "normalised still points"},
        {"mixed", &Paths::settled, 10, "settled offsets"},
        {"mixed", &Paths::restarts, 10, "restarts"},
    };
    for (const Want &w : wants) {
        EXPECT_GE(per_mix_[w.mix].*w.field, w.at_least) << w.mix << ": " << w.what;
    }
    // Face up throughout: never turned over.
    EXPECT_EQ(per_mix_["face-up"].face_changes + per_mix_["face-up"].jumps, 0);
    // Restless handling must keep the engine out of the still stage most of the time.
    const Paths &moving = per_mix_["moving"];
    EXPECT_LT(moving.still_calls * 2, moving.updates);
    EXPECT_GT(moving.still_calls, 0);
}

}  // namespace
