// Measures how fast the simulator runs a simulated day (4.32 million cycles)
// with the trace off: the real daemon cycle, engine and AOZ code against the
// chip model. Prints the wall time and the cycle rate.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "device/catalogue.h"
#include "device/run.h"

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "day";
    device::Scenario sc;
    std::string error;
    if (!device::LoadScenario(name, &sc, &error)) {
        fprintf(stderr, "zcal-sim-bench: %s\n", error.c_str());
        return 2;
    }
    char dir[] = "/tmp/zcal-sim-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("zcal-sim-bench: mkdtemp");
        return 1;
    }
    device::RunOptions opt;
    opt.data_dir = dir;
    device::RunResult res;
    timespec cpu0{};
    timespec cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    bool ok = device::RunScenario(sc, opt, &res, &error);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    // The machine is shared: CPU time says what the run cost one core.
    double cpu_s = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) +
                   static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
    std::string file = std::string(dir) + "/lookupaoz.dat";
    unlink(file.c_str());
    rmdir(dir);
    if (!ok) {
        fprintf(stderr, "zcal-sim-bench: %s\n", error.c_str());
        return 1;
    }
    printf(
        "zcal-sim-bench: scenario %s, %s simulated, %llu cycles, trace off: %.3f s real time, "
        "%.3f s CPU time, %.2f M cycles per CPU second\n",
        res.scenario.c_str(), device::FormatSpan(res.duration_us).c_str(),
        static_cast<unsigned long long>(res.cycles), res.real_s, cpu_s,
        static_cast<double>(res.cycles) / cpu_s / 1e6);
    return 0;
}
