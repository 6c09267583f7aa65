// zcal-footprint [CYCLES]: the daemon's memory footprint.
//
// Runs a daemon process against the simulated chip (turned over every 500
// cycles, so the solver, the history and the AOZ programming and file save
// all run) and reports:
//  - heap allocations made during start-up and after it (every malloc,
//    calloc, realloc and aligned allocation in the process is counted, the C
//    library's own included; the chip model's are counted apart);
//  - the sizes of the process-wide records;
//  - the process's resident set size.
// Exit status 1 when anything was allocated after start-up.
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "acccali/acccali_internal.h"
#include "aoz/aoz_internal.h"
#include "daemon/daemon.h"
#include "harness.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t align, size_t size);
void __libc_free(void *p);
}

namespace {

uint64_t g_allocs = 0;        // by everything but the chip model
uint64_t g_model_allocs = 0;  // by the chip model (simulator side)
// True while the chip model answers a command: what it allocates (it keeps a
// log of register writes) is the simulator's, not the daemon's.
bool g_in_model = false;

inline void Count(void) {
    ++(g_in_model ? g_model_allocs : g_allocs);
}

}  // namespace

// Counting wrappers over the C library's allocator; operator new ends here too.
extern "C" void *malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t n, size_t size) {
    Count();
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t size) {
    Count();
    return __libc_realloc(p, size);
}
extern "C" void *memalign(size_t align, size_t size) {
    Count();
    return __libc_memalign(align, size);
}
extern "C" void *aligned_alloc(size_t align, size_t size) {
    Count();
    return __libc_memalign(align, size);
}
extern "C" int posix_memalign(void **out, size_t align, size_t size) {
    Count();
    void *p = __libc_memalign(align, size);
    if (p == nullptr) {
        return 12;  // ENOMEM
    }
    *out = p;
    return 0;
}
extern "C" void free(void *p) {
    __libc_free(p);
}

namespace {

// "VmRSS:   1234 kB" and the like from /proc/self/status.
long StatusKb(const char *key) {
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr) {
        return -1;
    }
    char line[256];
    long kb = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, key, n) == 0 && line[n] == ':') {
            kb = strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return kb;
}

}  // namespace

int main(int argc, char **argv) {
    const long cycles = argc > 1 ? strtol(argv[1], nullptr, 10) : 200000;
    char dir[] = "/tmp/zcal-footprint-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("zcal-footprint: mkdtemp");
        return 2;
    }

    device::Device d;
    d.watch.command = [](int, int, void *) { g_in_model = true; };
    d.watch.answered = [](int, const void *, int) { g_in_model = false; };
    const uint64_t before_start = g_allocs;
    DaemonLoop loop;
    if (!bench::StartDaemon(&d, &loop, dir)) {
        fprintf(stderr, "zcal-footprint: DaemonStart refused the simulated chip\n");
        return 2;
    }
    DaemonCycle(&loop);  // the first valid sample runs StartSensor
    const uint64_t start_allocs = g_allocs - before_start;

    const uint64_t before_run = g_allocs;
    long aoz_calls = 0;
    long programmed = 0;
    for (long i = 1; i < cycles; ++i) {
        if (i % 500 == 0) {
            bench::TurnOver(&d);
        }
        DaemonCycle(&loop);
        aoz_calls += loop.report.aoz_called;
        programmed += loop.report.aoz_result == 1;
    }
    const uint64_t run_allocs = g_allocs - before_run;
    const uint64_t model_allocs = g_model_allocs;
    // Control: fopen allocates inside the C library; the counter must see it.
    const uint64_t before_control = g_allocs;
    const long rss = StatusKb("VmRSS");
    const bool counter_works = g_allocs > before_control;
    const long hwm = StatusKb("VmHWM");
    bench::StopDaemon();

    const std::string file = std::string(dir) + "/lookupaoz.dat";
    const bool saved = access(file.c_str(), F_OK) == 0;
    unlink(file.c_str());
    rmdir(dir);

    printf(
        "cycles run:                         %ld (AccAozHandle %ld times, %ld programmed, "
        "AOZ file %s)\n",
        cycles, aoz_calls, programmed, saved ? "saved" : "not saved");
    printf("heap allocations, start-up:         %llu\n",
           static_cast<unsigned long long>(start_allocs));
    printf("heap allocations, after start-up:   %llu\n",
           static_cast<unsigned long long>(run_allocs));
    printf("  (the chip model's own, not counted: %llu)\n",
           static_cast<unsigned long long>(model_allocs));
    printf("sizeof(AccCaliState):               %zu bytes\n", sizeof(AccCaliState));
    printf("sizeof(AccAozState):                %zu bytes\n", sizeof(AccAozState));
    printf("sizeof(DaemonLoop):                 %zu bytes\n", sizeof(DaemonLoop));
    printf("resident set (this process):        %ld kB now, %ld kB peak\n", rss, hwm);
    if (!counter_works) {
        printf("the allocation counter missed the C library's own allocation: no figure\n");
        return 2;
    }
    return run_allocs == 0 ? 0 : 1;
}
