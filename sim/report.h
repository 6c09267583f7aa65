// What a run tells the user: the summary (text or one JSON object), the events
// file and the gnuplot script and PNG of the trace.
#pragma once

#include <stdio.h>

#include <string>

#include "device/run.h"

namespace sim {

void PrintSummary(FILE *out, const device::RunResult &res);
void PrintJson(FILE *out, const device::RunResult &res);

// events.csv: one row per AccAozHandle call and per process start.
bool WriteEvents(const std::string &path, const device::RunResult &res, std::string *error);

// Writes |dir|/plot.gp for |dir|/trace.csv and |dir|/events.csv, then runs
// gnuplot on it when gnuplot is installed. |message| says what happened (the
// PNG's path, or how to draw it later).
bool DrawPlot(const std::string &dir, const device::RunResult &res, std::string *message);

}  // namespace sim
