// The one adapter between the platform seam (platform/platform_hooks.h) and a
// simulated device: it fills the hook table so that every open, ioctl, file
// call, clock reading, sleep and log line of the daemon's code reaches the
// device plugged in. One device at a time.
#pragma once

#include "device/device.h"

namespace device {

// Plugs |d| in (and maps "/data/misc" to d->files.host_dir when it is set).
void Plug(Device *d);

// The real platform again, and no path map.
void Unplug();

// The device plugged in, or null.
Device *Plugged();

}  // namespace device
