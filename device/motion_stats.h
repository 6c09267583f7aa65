// How a scenario's motion looks to the engine's stillness gate, measured the
// way real recordings are: the motion played through the chip model and fed
// to the engine (without the daemon or any programming), one row per model or
// recording the scenario starts. zcal-sim --motion-stats prints the rows.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "device/scenario.h"

namespace device {

// The figures of one row, over the cycles in which the device truly moved.
struct MotionStats {
    int line = 0;  // the scenario line that started the row (0: the run's start)
    int64_t t0_us = 0;
    int64_t t1_us = 0;
    uint64_t moving = 0;        // truly moving cycles
    uint64_t windows = 0;       // 20-sample windows wholly within them
    uint64_t gate_passed = 0;   // of those, windows whose largest axis variance is <= 0.02 g^2
    uint64_t judged_still = 0;  // moving cycles the engine judged still (10 still evaluations)
    uint64_t stretches = 0;     // runs of such cycles
    double var_p10 = 0.0, var_p50 = 0.0, var_p90 = 0.0;  // of the windows' largest variance, g^2
    double norm_sd_g = 0.0;        // standard deviation of |a| over the moving cycles
    double dominant_hz = 0.0;      // the peak of |a|'s spectrum (0: under 1024 moving samples)
    int settled = 0;               // offsets the engine settled in moving cycles
    double settled_error_g = 0.0;  // their mean error against the chip's true Z bias

    double GateShare() const;
    double JudgedStillShare() const;
    double MeanStretchS() const;
};

// Plays |sc| for |duration_us| with |seed| and measures every row. Uses the
// engine's process-wide state: not while a run is in progress.
std::vector<MotionStats> MeasureMotion(const Scenario &sc, uint64_t seed, int64_t duration_us);

// The rows as a markdown table; |label| gives each row's first column.
void PrintMotionStats(FILE *out, const std::vector<MotionStats> &rows,
                      const std::vector<std::string> &labels);

}  // namespace device
