/*
 * Sets up, starts and stops one daemon process against a simulated device: StartDaemon configures
 * and plugs the chip before resetting and starting the daemon, TurnOver flips Z gravity between
 * cycles, StopDaemon unplugs and resets.
 */
#include "harness.h"

#include "device/seam.h"

namespace bench {

bool StartDaemon(device::Device *d, DaemonLoop *loop, const char *data_dir) {
    device::Chip &chip = d->chip;
    device::ChipPowerOn(&chip);
    device::ChipSeed(&chip, 1);
    // These three components give a gravity vector of length about 0.99995 g (sqrt(0.0004 + 0.0009
    // + 0.9986)), lying face up.
    chip.phys.gravity[0] = 0.02;
    chip.phys.gravity[1] = -0.03;
    chip.phys.gravity[2] = 0.9993;
    chip.phys.bias_g = 0.1;
    chip.phys.noise_g = 0.004;
    d->clock.reading_us = 50;
    if (data_dir != nullptr) {
        d->files.host_dir = data_dir;
    } else {
        d->files.mode = device::kDataMissing;
    }
    device::Plug(d);
    DaemonResetForNewProcess();
    *loop = DaemonLoop{};
    return DaemonStart(loop) == 0;
}

void TurnOver(device::Device *d) {
    d->chip.phys.gravity[2] = -d->chip.phys.gravity[2];
}

void StopDaemon(void) {
    device::Unplug();
    DaemonResetForNewProcess();
}

}  // namespace bench
