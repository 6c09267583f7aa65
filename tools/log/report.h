// zcal-log's outputs: the table, one JSON object, and the plot of the trim
// field and the chip temperature over time.
#pragma once

#include <stdio.h>

#include <string>

#include "tools/log/log_lines.h"
#include "tools/log/story.h"

namespace zlog {

void PrintTable(FILE *out, const std::string &name, const ReadLog &log, const Story &s);
void PrintJson(FILE *out, const std::string &name, const ReadLog &log, const Story &s);

// Writes DIR/trim.csv, DIR/temperature.csv and DIR/plot.gp, and draws
// DIR/zcal-log.png with gnuplot when it is installed. |message| says what
// happened. False when a file could not be written or gnuplot failed.
bool DrawPlot(const std::string &dir, const Story &s, std::string *message);

}  // namespace zlog
