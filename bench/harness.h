// A daemon process run against the simulated chip model (sim/chip.h), plugged
// in through the platform hooks, on a virtual clock. Shared by the daemon
// benchmarks and the footprint check.
#pragma once

#include <stdint.h>

#include "daemon/daemon.h"
#include "sim/chip.h"

namespace bench {

extern sim::Chip g_chip;
extern uint64_t g_log_lines;
// True while the chip model answers an ioctl: what it allocates (it keeps a
// log of register writes) is the simulator's, not the daemon's.
extern bool g_in_model;

// Installs the hooks and starts a daemon process against a chip lying face up
// with a Z bias. The AOZ file lives in |data_dir| (an existing folder); with
// nullptr, opening it fails as if "/data/misc" were missing. Returns false
// when DaemonStart refuses the chip.
bool StartDaemon(DaemonLoop *loop, const char *data_dir);

// Turns the simulated device over (Z gravity changes sign).
void TurnOver(void);

// Removes the hooks and returns the daemon, engine and AOZ state to their
// process-start values.
void StopDaemon(void);

}  // namespace bench
