// One AccCaliUpdate call on each of the engine's paths.
//
// Each path is found by driving the engine with a synthetic stream until a
// call takes it; the state before that call and its sample are kept. Every
// iteration puts that state back and makes the one call, so the figure is
// the cost of that path plus the state copy (about 1.7 KB), which
// BM_UpdateRestoreOnly measures on its own. BM_UpdateStillStream feeds a still
// stay call after call without any copy.
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <functional>

#include "acccali/acccali.h"
#include "acccali/acccali_internal.h"

namespace {

struct Snapshot {
    AccCaliState state;
    AccSample sample;
    bool found;
};

// Deterministic noise: xorshift32, uniform in [-amp, amp] g.
struct Noise {
    uint32_t s = 2463534242u;
    float Next(float amp) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const float u = static_cast<float>(s >> 8) / 16777216.0f;  // [0, 1)
        return (u * 2.0f - 1.0f) * amp;
    }
};

using SampleFn = std::function<AccSample(int i, Noise *n)>;
using PathFn = std::function<bool(const AccCaliState &before, const AccCaliState &after)>;

// Feeds up to |max_calls| samples from a fresh engine; keeps the first call on
// which |taken| holds.
Snapshot FindPath(const SampleFn &next, const PathFn &taken, int max_calls) {
    Snapshot snap = {};
    AccCaliResetForNewProcess();
    AccCaliState &engine = AccCaliInstance();
    engine.use_default_face = false;  // as after the daemon's start-up restart
    Noise noise;
    AccCaliResult result = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < max_calls; ++i) {
        const AccSample s = next(i, &noise);
        const AccCaliState before = engine;
        AccCaliUpdate(&s, &result);
        if (taken(before, engine)) {
            snap.state = before;
            snap.sample = s;
            snap.found = true;
            break;
        }
    }
    AccCaliResetForNewProcess();
    return snap;
}

AccSample StillUp(int, Noise *n) {
    return AccSample{0.02f + n->Next(0.004f), -0.03f + n->Next(0.004f), 1.01f + n->Next(0.004f)};
}

void RunPath(benchmark::State &st, const Snapshot &snap) {
    if (!snap.found) {
        st.SkipWithError("the path was not reached by the synthetic stream");
        return;
    }
    AccCaliResult result = {0.0f, 0.0f, 0.0f};
    AccCaliState &engine = AccCaliInstance();
    for (auto _ : st) {
        engine = snap.state;
        benchmark::DoNotOptimize(AccCaliUpdate(&snap.sample, &result));
        benchmark::ClobberMemory();
    }
    AccCaliResetForNewProcess();
}

// Calls 1 to 19 after a reset: the window is not full yet.
void BM_UpdateFilling(benchmark::State &st) {
    static const Snapshot snap = FindPath(
        StillUp,
        [](const AccCaliState &b, const AccCaliState &a) {
            return b.win_count == 9 && !a.win_full;
        },
        40);
    RunPath(st, snap);
}

// Full window, device handled: variances above the stillness gate.
void BM_UpdateMoving(benchmark::State &st) {
    static const Snapshot snap = FindPath(
        [](int, Noise *n) {
            return AccSample{n->Next(0.5f), n->Next(0.5f), 1.0f + n->Next(0.5f)};
        },
        [](const AccCaliState &b, const AccCaliState &a) {
            return b.win_full && b.win_count == 9 && a.still_count == 0;
        },
        200);
    RunPath(st, snap);
}

// Still, same orientation: one point added to the long window, no pair, no
// evaluation. A call that stores into slot 9 (the middle of the ring).
void BM_UpdateStill(benchmark::State &st) {
    static const Snapshot snap = FindPath(
        StillUp,
        [](const AccCaliState &b, const AccCaliState &a) {
            return b.still_count == 10 && b.win_count == 9 && b.acc_count > 10 &&
                   a.acc_count == b.acc_count + 1;
        },
        400);
    RunPath(st, snap);
}

// Turned over: the first still call face down runs the offset solver against
// the face-up point.
void BM_UpdateSolver(benchmark::State &st) {
    static const Snapshot snap = FindPath(
        [](int i, Noise *n) {
            const float z = i < 200 ? 1.05f : -0.95f;
            return AccSample{0.01f + n->Next(0.004f), 0.02f + n->Next(0.004f), z + n->Next(0.004f)};
        },
        [](const AccCaliState &b, const AccCaliState &a) {
            return b.prev_mean.z > 0.5f && a.prev_mean.z < -0.5f;
        },
        400);
    RunPath(st, snap);
}

// The 1000th point of one stay: the long window is evaluated.
void BM_UpdateLongWindow(benchmark::State &st) {
    static const Snapshot snap = FindPath(
        StillUp,
        [](const AccCaliState &b, const AccCaliState &a) {
            return b.acc_count == kAccLongWindowPoints - 1 && a.acc_count == 0;
        },
        2000);
    RunPath(st, snap);
}

// The state copy every path benchmark makes, on its own.
void BM_UpdateRestoreOnly(benchmark::State &st) {
    static const Snapshot snap = FindPath(
        StillUp, [](const AccCaliState &b, const AccCaliState &) { return b.still_count == 10; },
        400);
    AccCaliState &engine = AccCaliInstance();
    for (auto _ : st) {
        engine = snap.state;
        benchmark::ClobberMemory();
    }
    AccCaliResetForNewProcess();
}

// A still stay fed call after call, without any state copy: the average of
// the still path over the whole 21-call window cycle.
void BM_UpdateStillStream(benchmark::State &st) {
    AccCaliResetForNewProcess();
    AccCaliInstance().use_default_face = false;
    Noise noise;
    AccSample samples[1024];
    for (AccSample &s : samples) {
        s = StillUp(0, &noise);
    }
    AccCaliResult result = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 100; ++i) {
        AccCaliUpdate(&samples[i], &result);
    }
    unsigned i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(AccCaliUpdate(&samples[i++ & 1023u], &result));
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
    AccCaliResetForNewProcess();
}

}  // namespace

BENCHMARK(BM_UpdateFilling);
BENCHMARK(BM_UpdateMoving);
BENCHMARK(BM_UpdateStill);
BENCHMARK(BM_UpdateSolver);
BENCHMARK(BM_UpdateLongWindow);
BENCHMARK(BM_UpdateRestoreOnly);
BENCHMARK(BM_UpdateStillStream);
