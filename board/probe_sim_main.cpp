// zcal-probe-sim: zcal-probe's report on a simulated chip.
//
//   zcal-probe-sim [SCENARIO] [DATA-DIR]
//
// SCENARIO is a zcal-sim scenario (built-in name or file; default desk); the
// probe runs against its chip as it is at time 0. DATA-DIR stands in for
// "/data/misc" (default: a folder that does not exist, so no AOZ file).
#include <stdio.h>

#include <string>

#include "board/probe_sim.h"

int main(int argc, char **argv) {
    if (argc > 3) {
        fprintf(stderr, "usage: zcal-probe-sim [SCENARIO] [DATA-DIR]\n");
        return 2;
    }
    std::string error;
    int rc =
        board::ProbeOnSimulator(argc > 1 ? argv[1] : "desk",
                                argc > 2 ? argv[2] : "/nonexistent/zcal-probe-sim", stdout, &error);
    if (rc == 2) {
        fprintf(stderr, "zcal-probe-sim: %s\n", error.c_str());
    }
    return rc;
}
