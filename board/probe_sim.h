// zcal-probe on the desk: the probe's own code against the simulator's chip
// model, plugged in through the platform seam, on a virtual clock.
#pragma once

#include <stdio.h>

#include <string>

namespace board {

// Loads |scenario| (a built-in name or a file) and runs the probe against its
// chip at scenario time 0, with |data_dir| standing in for "/data/misc".
// Returns the probe's exit status, or 2 with |error| set when the scenario
// can't be loaded.
int ProbeOnSimulator(const char *scenario, const char *data_dir, FILE *out, std::string *error);

}  // namespace board
