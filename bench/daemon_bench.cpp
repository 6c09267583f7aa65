// The daemon as a whole: one DaemonCycle against the simulated chip, and the
// simulator's cycle rate on a shipped scenario.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "acccali/acccali.h"
#include "aoz/aoz.h"
#include "daemon/daemon.h"
#include "device/catalogue.h"
#include "device/run.h"
#include "harness.h"

namespace {

// One poll cycle: status, raw data and temperature from the chip model (which
// draws Gaussian noise), the engine, the write-back and the pacing sleep.
// |turn_every| > 0 turns the device over every so many cycles.
void RunDaemonCycles(benchmark::State &st, int turn_every) {
    device::Device d;
    DaemonLoop loop;
    if (!bench::StartDaemon(&d, &loop, nullptr)) {
        st.SkipWithError("DaemonStart refused the simulated chip");
        bench::StopDaemon();
        return;
    }
    for (int i = 0; i < 2000; ++i) {  // past start-up and into the still stage
        DaemonCycle(&loop);
    }
    int n = 0;
    for (auto _ : st) {
        if (turn_every > 0 && ++n == turn_every) {
            n = 0;
            bench::TurnOver(&d);
        }
        DaemonCycle(&loop);
        benchmark::DoNotOptimize(loop.report);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()));
    st.counters["log_lines"] = static_cast<double>(d.log.count);
    bench::StopDaemon();
}

void BM_DaemonCycleStill(benchmark::State &st) {
    RunDaemonCycles(st, 0);
}

void BM_DaemonCycleTurned(benchmark::State &st) {
    RunDaemonCycles(st, 500);
}

// The simulator end to end on a shipped scenario (trace off): items/s is
// simulated daemon cycles per second of real time.
void BM_SimScenario(benchmark::State &st, const char *name) {
    device::Scenario sc;
    std::string error;
    if (!device::LoadScenario(name, &sc, &error)) {
        st.SkipWithError(error.c_str());
        return;
    }
    char dir[] = "/tmp/zcal-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        st.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string file = std::string(dir) + "/lookupaoz.dat";
    uint64_t cycles = 0;
    for (auto _ : st) {
        unlink(file.c_str());
        device::RunOptions opt;
        opt.data_dir = dir;
        device::RunResult res;
        if (!device::RunScenario(sc, opt, &res, &error)) {
            st.SkipWithError(error.c_str());
            break;
        }
        cycles += res.cycles;
    }
    unlink(file.c_str());
    rmdir(dir);
    st.SetItemsProcessed(static_cast<int64_t>(cycles));
    st.counters["cycles_per_run"] =
        st.iterations() > 0 ? static_cast<double>(cycles) / static_cast<double>(st.iterations())
                            : 0.0;
}

}  // namespace

BENCHMARK(BM_DaemonCycleStill);
BENCHMARK(BM_DaemonCycleTurned);
BENCHMARK_CAPTURE(BM_SimScenario, desk, "desk")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SimScenario, carried, "carried")->Unit(benchmark::kMillisecond)->UseRealTime();
