// How well a run calibrated the chip, in the terms that zcal-sim's summary and
// zcal-fleet's lines and report use: within one trim step, made worse, the
// AccAozHandle results by cause, restores at restarts and reboots, when the
// residual came within a step to stay, and why a device missed. One home for
// each rule, so that the two tools never score a run differently.
#pragma once

#include <stdint.h>

#include <vector>

#include "device/run.h"

namespace desk {

// |residual_g| in trim steps of |step_g| (0 when there is no step).
double InSteps(double residual_g, double step_g);

// A residual of one trim step or less: the best a whole trim field can do is
// half a step, so a step is the mark of a calibrated chip.
bool WithinOneStep(double residual_g, double step_g);

// AccAozHandle refuses a temperature outside 0 to 50 C (the same float test
// as the daemon's, NaN included) with the result a failed register access
// also gives.
bool OutsideTemperatureWindow(float tmpr);

// The word for an AccAozHandle result: "programmed", "refused" (farther from
// 25 C than before) or "failed".
const char *ResultWord(int result);

// The restart verdict for one process start: StartSensor wrote the trim
// registers, and the trim after the first valid sample is the one that the
// last programming (or restore) had set.
bool StartRestoredTrim(const device::ProcessStart &ps);

// The median, NaN for none.
double Median(std::vector<double> v);

struct Score {
    double start_steps = 0.0;  // the power-on bias, in steps
    double final_steps = 0.0;  // the residual at the end, in steps
    bool within_one_step = false;
    bool made_worse = false;  // the final residual above the power-on bias
    int programmed = 0;
    int refused = 0;  // farther from 25 C than the last programming
    int outside = 0;  // a temperature outside 0 to 50 C
    int failed = 0;   // within 0 to 50 C, but a register access failed
    int64_t first_program_us = -1;
    // From when the residual stayed within one step to the end; -1: not
    // within at the end; 0: within from the start.
    int64_t within_since_us = -1;
    int reboots = 0;
    int restored = 0;        // reboots that brought the last trim back
    int lost = 0;            // reboots that took a programmed trim away
    const char *cause = "";  // why a device missed; "" when within
};

Score ScoreRun(const device::RunResult &r);

}  // namespace desk
