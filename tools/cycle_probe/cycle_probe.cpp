// zcal_cycle_probe: the daemon's own code run for a given number of cycles
// against a simulated device whose calls never touch the heap themselves, so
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
#include "device/seam.h"
#include "gsensor/registers.h"

namespace {

uint64_t g_cycle;

// Fails now and then, at fixed cycle rhythms, with the command's result.
bool Fails(uint64_t every, uint64_t phase) {
    return g_cycle % every == phase;
}

// This cycle's failing calls. The list's room is reserved up front, so
// scripting them allocates nothing.
void ScriptFaults(device::Chip *chip) {
    chip->faults.clear();
    if (Fails(4999, 17)) {
        device::ChipFailCommand(chip, device::kCmdStatus, -5, -1);
    }
    if (Fails(997, 3)) {
        device::ChipFailCommand(chip, device::kCmdRaw, -5, -1);
    }
    if (Fails(1009, 5)) {
        device::ChipFailCommand(chip, device::kCmdTemperature, 1, -1);
    }
    if (Fails(1013, 7)) {
        device::ChipFailCommand(chip, device::kCmdSetData, -22, -1);
    }
    if (Fails(7, 0)) {
        device::ChipFailCommand(chip, device::kCmdWriteReg, -5, -1, kAozRegHigh);
    }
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
    static device::Device d;
    d.files.host_dir = argv[2];
    d.clock.reading_us = 500;  // the cycle's work
    uint64_t trim_writes = 0;
    // Only driver commands reach the chip, on the device the daemon opened.
    d.watch.command = [](int fd, int cmd, void *) {
        if (cmd != device::kCmdOpen && (fd != d.chip.fd || cmd < 0)) {
            abort();
        }
    };
    d.watch.answered = [&trim_writes](int cmd, const void *arg, int r) {
        if (cmd == device::kCmdWriteReg && r >= 0) {
            const uint8_t reg = static_cast<const RegRecord *>(arg)->bytes[0];
            trim_writes += reg == kAozRegLow || reg == kAozRegHigh;
        }
    };
    device::Chip &chip = d.chip;
    chip.power_on_regs[kAozRegLow] = 0x01;
    chip.power_on_regs[kAozRegHigh] = 0x28;
    device::ChipPowerOn(&chip);
    device::ChipSeed(&chip, 7);
    chip.keep_reg_writes = false;  // the model's own record would allocate
    chip.faults.reserve(device::kCmdCount);
    chip.phys.bias_g = 0.2;
    chip.phys.noise_g = 0.004;
    device::Plug(&d);

    static DaemonLoop loop;
    for (g_cycle = 0; g_cycle < cycles; g_cycle++) {
        if (g_cycle % 50000 == 0) {
            NewProcess(&loop);
        }
        // Turned over every 5 s; 25 C give or take 3 over 20 minutes.
        chip.phys.gravity[2] = (g_cycle / 250) % 2 == 0 ? 1.0 : -1.0;
        chip.phys.temperature_c = 25.0 + 3.0 * sin(static_cast<double>(g_cycle) / 9549.0);
        ScriptFaults(&chip);
        DaemonCycle(&loop);
    }
    printf("cycles %llu, trim writes %llu, log lines %llu, AOZ field %d\n",
           static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(trim_writes),
           static_cast<unsigned long long>(d.log.count), device::ChipAozField(chip));
    device::Unplug();
    return 0;
}
