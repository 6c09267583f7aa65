// zcal-sim's command line, as a function so that tests can run it.
#pragma once

#include <stdio.h>

namespace sim {

// Runs the tool. |out| gets the log lines, the summary or the JSON; |err| the
// error messages and the progress bar. Returns the exit status: 0 done,
// 2 bad command line or scenario, 1 the run could not write its output.
int SimCliMain(int argc, char **argv, FILE *out, FILE *err);

}  // namespace sim
