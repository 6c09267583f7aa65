// A daemon process run against a simulated device, plugged into the platform
// seam. Shared by the daemon benchmarks and the footprint check.
#pragma once

#include "daemon/daemon.h"
#include "device/device.h"

namespace bench {

// Sets |d| up as a chip lying face up with a Z bias (each clock reading
// moving the clock a little, as a cycle's work would), plugs it in and starts
// a daemon process against it. The AOZ file lives in |data_dir| (an existing
// folder); with nullptr the data folder is missing. Returns false when
// DaemonStart refuses the chip.
bool StartDaemon(device::Device *d, DaemonLoop *loop, const char *data_dir);

// Turns the simulated device over (Z gravity changes sign).
void TurnOver(device::Device *d);

// Unplugs the device and returns the daemon, engine and AOZ state to their
// process-start values.
void StopDaemon(void);

}  // namespace bench
