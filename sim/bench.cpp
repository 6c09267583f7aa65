// Measures how fast the simulator runs a simulated day (4.32 million cycles)
// with the trace off: the real daemon cycle, engine and AOZ code against the
// chip model. Prints the wall time and the cycle rate.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "sim/scenario.h"
#include "sim/sim.h"

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "day";
    sim::Scenario sc;
    std::string error;
    if (!sim::LoadScenario(name, &sc, &error)) {
        fprintf(stderr, "zcal-sim-bench: %s\n", error.c_str());
        return 2;
    }
    char dir[] = "/tmp/zcal-sim-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("zcal-sim-bench: mkdtemp");
        return 1;
    }
    sim::RunOptions opt;
    opt.data_dir = dir;
    sim::RunResult res;
    bool ok = sim::RunScenario(sc, opt, &res, &error);
    std::string file = std::string(dir) + "/lookupaoz.dat";
    unlink(file.c_str());
    rmdir(dir);
    if (!ok) {
        fprintf(stderr, "zcal-sim-bench: %s\n", error.c_str());
        return 1;
    }
    printf(
        "zcal-sim-bench: scenario %s, %s simulated, %llu cycles in %.3f s real time: %.2f M "
        "cycles/s\n",
        res.scenario.c_str(), sim::FormatSpan(res.duration_us).c_str(),
        static_cast<unsigned long long>(res.cycles), res.real_s,
        static_cast<double>(res.cycles) / res.real_s / 1e6);
    return 0;
}
