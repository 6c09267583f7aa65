// zcal_cycle_probe: the daemon's own code run for a given number of cycles
// against a driver and file hooks that never touch the heap themselves, so
// that a heap profiler (tools/checks/valgrind.sh) sees only what the daemon
// allocates. Two runs of different length must show the same allocation
// count: then the cycles allocate nothing.
//
// The device lies still and is turned over every 5 s, with a Z bias, noise,
// a slow temperature swing, a new daemon process every 50000 cycles, and
// now and then a failing status, raw, temperature, write-back or register
// call, so start-up, restores, programmings, saves and every failure path of
// the loop are on the way.
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "daemon/daemon.h"
#include "gsensor/registers.h"
#include "platform/platform_hooks.h"
#include "sim/chip.h"

namespace {

sim::Chip g_chip;
int64_t g_now_us;
uint64_t g_cycle;
uint64_t g_log_lines;
uint64_t g_trim_writes;

int HookOpen(const char *path, int flags, unsigned mode) {
    return strcmp(path, GSENSOR_DEVICE_PATH) == 0 ? sim::ChipOpen(&g_chip, flags)
                                                  : PlatUnhookedOpen(path, flags, mode);
}

int HookClose(int fd) {
    return fd == g_chip.fd ? sim::ChipClose(&g_chip) : close(fd);
}

int HookIoctl(int fd, uint32_t cmd, void *arg) {
    if (fd != g_chip.fd) {
        abort();
    }
    const bool write = cmd == GSENSOR_IOCTL_WRITE_REG;
    const uint8_t reg = write ? static_cast<const RegRecord *>(arg)->bytes[0] : 0;
    const int r = sim::ChipIoctl(&g_chip, cmd, arg);
    if (sim::SimCmdFromIoctl(cmd) < 0) {
        abort();  // not a gsensor command
    }
    if (write && r >= 0) {
        g_trim_writes += reg == kAozRegLow || reg == kAozRegHigh;
    }
    return r;
}

// Fails now and then, at fixed cycle rhythms, with the command's result.
bool Fails(uint64_t every, uint64_t phase) {
    return g_cycle % every == phase;
}

// This cycle's failing calls. The list's room is reserved up front, so
// scripting them allocates nothing.
void ScriptFaults(void) {
    g_chip.faults.clear();
    if (Fails(4999, 17)) {
        sim::ChipFailCommand(&g_chip, sim::kCmdStatus, -5, -1);
    }
    if (Fails(997, 3)) {
        sim::ChipFailCommand(&g_chip, sim::kCmdRaw, -5, -1);
    }
    if (Fails(1009, 5)) {
        sim::ChipFailCommand(&g_chip, sim::kCmdTemperature, 1, -1);
    }
    if (Fails(1013, 7)) {
        sim::ChipFailCommand(&g_chip, sim::kCmdSetData, -22, -1);
    }
    if (Fails(7, 0)) {
        sim::ChipFailCommand(&g_chip, sim::kCmdWriteReg, -5, -1, kAozRegHigh);
    }
}

int HookGettimeofday(struct timeval *tv) {
    tv->tv_sec = static_cast<time_t>(g_now_us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(g_now_us % 1000000);
    g_now_us += 500;  // the cycle's work
    return 0;
}

int HookUsleep(uint32_t us) {
    g_now_us += us;
    return 0;
}

void HookLog(const char *) {
    g_log_lines++;
}

void NewProcess(DaemonLoop *loop) {
    DaemonResetForNewProcess();
    if (DaemonStart(loop) != 0) {
        abort();
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: zcal_cycle_probe CYCLES DATA_DIR\n");
        return 2;
    }
    const uint64_t cycles = strtoull(argv[1], nullptr, 10);
    PlatSetPathMap("/data/misc", argv[2]);
    PlatHooks h = {};
    h.open = HookOpen;
    h.close = HookClose;
    h.ioctl = HookIoctl;
    h.gettimeofday = HookGettimeofday;
    h.usleep = HookUsleep;
    h.log = HookLog;
    PlatSetHooks(&h);

    g_chip.regs[0x23] = 0x01;
    g_chip.regs[0x24] = 0x28;
    memcpy(g_chip.power_on_regs, g_chip.regs, sizeof g_chip.regs);
    sim::ChipPowerOn(&g_chip);
    sim::ChipSeed(&g_chip, 7);
    g_chip.keep_reg_writes = false;  // the model's own record would allocate
    g_chip.faults.reserve(sim::kCmdCount);
    g_chip.phys.bias_g = 0.2;
    g_chip.phys.noise_g = 0.004;
    g_now_us = 1700000000LL * 1000000;

    static DaemonLoop loop;
    for (g_cycle = 0; g_cycle < cycles; g_cycle++) {
        if (g_cycle % 50000 == 0) {
            NewProcess(&loop);
        }
        // Turned over every 5 s; 25 C give or take 3 over 20 minutes.
        g_chip.phys.gravity[2] = (g_cycle / 250) % 2 == 0 ? 1.0 : -1.0;
        g_chip.phys.temperature_c = 25.0 + 3.0 * sin(static_cast<double>(g_cycle) / 9549.0);
        ScriptFaults();
        DaemonCycle(&loop);
    }
    printf("cycles %llu, trim writes %llu, log lines %llu, AOZ field %d\n",
           static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(g_trim_writes),
           static_cast<unsigned long long>(g_log_lines), sim::ChipAozField(g_chip));
    PlatSetHooks(nullptr);
    return 0;
}
