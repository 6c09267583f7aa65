// The sampling daemon: start-up checks and one 50 Hz polling cycle.
//
// main() runs DaemonStart() and then DaemonCycle() forever. Tests and the
// simulator drive the same functions cycle by cycle.
#pragma once

#include <stdint.h>

#include "acccali/acccali.h"
#include "gsensor/gsensor.h"

enum {
    kPollPeriodUs = 20000,
    kRawReadBackoffUs = 50000,
};

// Raw counts per g, used as the single-precision float 9807.0.
constexpr float kCountsPerG = static_cast<float>(kGsensorCountsPerG);

// What the last cycle did, for observers (simulator, tests). The daemon itself
// never reads it back.
struct DaemonCycleReport {
    int32_t status;      // status word of the cycle (0 when the read failed)
    int32_t sampled;     // 1 when the engine was called
    int32_t code;        // AccCaliUpdate's result, when sampled
    int32_t aoz_result;  // AccAozHandle's result, 0 when it was not called
    int32_t aoz_called;  // 1 when AccAozHandle was called
    int32_t wrote;       // 1 when a SET_DATA record was issued
    int32_t written_z;   // its z, in counts
    int32_t raw_failed;  // 1 when the raw-data read failed
    int32_t slept_us;    // pacing or back-off sleep requested
};

// The loop's working values, kept in one record so that a cycle can be run on
// its own. DaemonStart sets it up for a new process.
struct DaemonLoop {
    int fd;
    int32_t first_sample;  // 1 until the first valid sample; the AOZ start-up hangs on it
    int prev_status;
    int32_t tmpr_raw;
    AccDataRecord raw;
    AccSample sample;
    AccCaliResult result;
    AccDataRecord write_rec;
    DaemonCycleReport report;
};

// Opens and identifies the device. Returns 0 when the chip is accepted, or -1
// (the process's exit status) after logging why and closing what was opened.
int DaemonStart(DaemonLoop *loop);

// One poll cycle: status, raw data, temperature, engine, AOZ, write-back,
// pacing.
void DaemonCycle(DaemonLoop *loop);

// The whole process: start-up, then cycles forever. Returns -1 only when the
// device cannot be opened or identified.
int DaemonMain(void);

// Temperature in degrees C for the chip's 8-bit reading (0..255 or sign-extended).
float DaemonTemperature(int32_t tmpr_raw);

// Raw counts to g: each axis converted to float, then one single-precision
// division by 9807.
AccSample DaemonSampleFromRaw(const AccDataRecord &raw);

// z_out (g) to the counts written back: single-precision product, truncation
// toward zero, saturated at the int32 limits, NaN giving 0.
int32_t DaemonZToCounts(float z_out);

// Microseconds to sleep for a cycle that took end - start of wall-clock time:
// 20000 - elapsed when 1 <= elapsed <= 19999, else 0. Safe for any clock step.
int32_t DaemonPacingSleepUs(const struct timeval &start, const struct timeval &end);

// Puts the engine's and the AOZ code's process-wide state back to what a new
// daemon process finds; DaemonStart then sets up the loop record. One call
// before DaemonStart starts a fresh process in the simulator and the tests.
void DaemonResetForNewProcess(void);
