// Fuzzes the calibration engine with arbitrary sample streams: any raw counts
// up to the int32 limits, long still stretches (so the still stage, the
// history and the 1000-point window are reached), orientation jumps, restarts,
// default faces and new processes. The input is a list of operations.
//
// After every AccCaliUpdate the state record must hold its invariants: the
// restart done, history count 0..4, long-window count 0..1000, no pair flag
// left between calls, window and still counters in range, a code of 0, 1 or 2
// that agrees with the result, and finite outputs for finite input.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "acccali/acccali.h"
#include "acccali/acccali_internal.h"
#include "daemon/daemon.h"
#include "device/seam.h"
#include "fuzz_input.h"

namespace {

const int32_t kExtremes[] = {
    INT32_MIN, INT32_MAX, 0,     1,      -1,      9807,       -9807,    4903,
    -4903,     6934,      19614, -19614, 1 << 24, -(1 << 24), 16777217, 98070,
};

Input g_in;
AccDataRecord g_last;
uint32_t g_noise;
AccCaliResult g_result;

void Check(int32_t code, const AccCaliResult &before, bool wrote) {
    const AccCaliState &s = AccCaliInstance();
    if (code < 0 || code > 2) {
        abort();
    }
    if (s.reset_pending) {
        abort();  // a pending restart is carried out by the next call
    }
    if (s.hist_count < 0 || s.hist_count > kAccHistorySize - 1) {
        abort();
    }
    if (s.acc_count < 0 || s.acc_count > kAccLongWindowPoints) {
        abort();
    }
    if (s.pair_found) {
        abort();
    }
    if (s.win_count < 0 || s.win_count > kAccWindowSize || s.still_count < 0 ||
        s.still_count > kAccStillCalls) {
        abort();
    }
    if (s.face_sign < -1 || s.face_sign > 1) {
        abort();
    }
    if (!wrote) {
        return;
    }
    const AccCaliResult &r = g_result;
    // 0 without an estimate (even when an offset settled: an estimate of
    // exactly 0 hands nothing over), else 2 when an offset settled, else 1.
    const int32_t want = !(fabsf(r.offset_z) > 0.0f) ? 0 : r.settled_offset != 0.0f ? 2 : 1;
    if (code != want) {
        abort();
    }
    if (!isfinite(r.offset_z) || !isfinite(r.settled_offset) || !isfinite(r.z_out)) {
        abort();  // finite counts must never give NaN or infinity
    }
    (void)before;
}

// One sample from raw counts, converted as the daemon converts them.
void Feed(const AccDataRecord &raw) {
    g_last = raw;
    const AccSample sample = DaemonSampleFromRaw(raw);
    AccCaliResult before = g_result;
    // Poison the result so that a call that stores nothing is told apart.
    AccCaliResult probe;
    memset(&probe, 0x7F, sizeof probe);
    g_result = probe;
    const int32_t code = AccCaliUpdate(&sample, &g_result);
    const bool wrote = memcmp(&g_result, &probe, sizeof probe) != 0;
    if (!wrote) {
        if (code != 0) {
            abort();  // only the orientation jump stores nothing, and returns 0
        }
        g_result = before;
    } else if (memcmp(&g_result.offset_z, &probe.offset_z, sizeof(float)) == 0 ||
               memcmp(&g_result.z_out, &probe.z_out, sizeof(float)) == 0 ||
               memcmp(&g_result.settled_offset, &probe.settled_offset, sizeof(float)) == 0) {
        abort();  // a call that stores, stores all three
    }
    Check(code, before, wrote);
}

int32_t Noise(int amplitude) {
    g_noise = g_noise * 1103515245u + 12345u;
    if (amplitude == 0) {
        return 0;
    }
    return static_cast<int32_t>((g_noise >> 16) % (2u * amplitude + 1)) - amplitude;
}

int32_t AddSat(int32_t a, int32_t b) {
    int64_t v = static_cast<int64_t>(a) + b;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

void Repeat(int count, int amplitude) {
    const AccDataRecord base = g_last;
    for (int i = 0; i < count; i++) {
        AccDataRecord r = {AddSat(base.x, Noise(amplitude)), AddSat(base.y, Noise(amplitude)),
                           AddSat(base.z, Noise(amplitude))};
        Feed(r);
    }
    g_last = base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_in = {data, size, 0};
    g_last = {0, 0, 9807};
    g_noise = 1;
    memset(&g_result, 0, sizeof g_result);
    // The engine's log lines go to a device that only counts them.
    static device::Device quiet;
    device::Plug(&quiet);
    AccCaliResetForNewProcess();

    // Bounded work per input: a few 1000-point windows at most.
    int budget = 20000;
    while (!g_in.Empty() && budget > 0) {
        switch (g_in.Byte() % 8) {
            case 0: {  // any counts
                AccDataRecord r;
                r.x = g_in.Int32();
                r.y = g_in.Int32();
                r.z = g_in.Int32();
                Feed(r);
                budget--;
                break;
            }
            case 1: {  // limits and landmarks
                AccDataRecord r;
                r.x = kExtremes[g_in.Byte() % 16];
                r.y = kExtremes[g_in.Byte() % 16];
                r.z = kExtremes[g_in.Byte() % 16];
                Feed(r);
                budget--;
                break;
            }
            case 2: {  // hold still (or shake) for a while
                int count = (g_in.Byte() | (g_in.Byte() << 8)) % 2048;
                int amplitude = g_in.Byte();
                count = count < budget ? count : budget;
                Repeat(count, amplitude);
                budget -= count;
                break;
            }
            case 3:
                AccCaliRestart();
                break;
            case 4:
                SetDefaultFaceUp(static_cast<int8_t>(g_in.Byte()));
                break;
            case 5: {  // turned over, then lying there
                g_last.z = g_last.z == INT32_MIN ? INT32_MAX : -g_last.z;
                int count = g_in.Byte() % 64;
                Repeat(count, 10);
                budget -= count;
                break;
            }
            case 6: {  // a still pose: 1 g in a direction, plus a bias on Z
                double a = g_in.Byte() * (6.283185307179586 / 256.0);
                double b = g_in.Byte() * (3.141592653589793 / 256.0);
                int32_t bias = static_cast<int8_t>(g_in.Byte()) * 40;
                g_last.x = static_cast<int32_t>(kGsensorCountsPerG * sin(b) * cos(a));
                g_last.y = static_cast<int32_t>(kGsensorCountsPerG * sin(b) * sin(a));
                g_last.z = static_cast<int32_t>(kGsensorCountsPerG * cos(b)) + bias;
                int count = 30 + g_in.Byte() % 64;
                Repeat(count, 8);
                budget -= count;
                break;
            }
            case 7:  // a new process
                AccCaliResetForNewProcess();
                memset(&g_result, 0, sizeof g_result);
                break;
        }
    }
    device::Unplug();
    return 0;
}
