// What a run tells the user: the summary (text or one JSON object), the events
// file and the gnuplot script and PNG of the trace.
#pragma once

#include <stdio.h>

#include <string>

#include "device/run.h"

namespace sim {

// The restart verdict for one process start: StartSensor wrote the trim
// registers, and the trim after the first valid sample is the one that the last
// programming (or restore) had set.
bool StartRestoredTrim(const device::ProcessStart &ps);

void PrintSummary(FILE *out, const device::RunResult &res);
void PrintJson(FILE *out, const device::RunResult &res);

// events.csv: one row per AccAozHandle call and per process start.
bool WriteEvents(const std::string &path, const device::RunResult &res, std::string *error);

// Writes |dir|/plot.gp for |dir|/trace.csv and |dir|/events.csv, then runs
// gnuplot on it when gnuplot is installed. |message| says what happened (the
// PNG's path, or how to draw it later).
bool DrawPlot(const std::string &dir, const device::RunResult &res, std::string *message);

// Runs "gnuplot SCRIPT" in |dir| without a shell, its output to |log_name|
// there. Returns gnuplot's exit status, 127 when gnuplot is not installed
// (looked up first, so that nothing forks for nothing), -1 when it could not
// be run.
int RunGnuplot(const std::string &dir, const char *script, const char *log_name);

}  // namespace sim
