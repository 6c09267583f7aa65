// A simulated device as the daemon's code meets it: the accelerometer chip
// behind "/dev/gsensor", the clock, the data folder and the log. A harness
// builds one, sets it up as it needs, and plugs it into the platform seam
// (device/seam.h); every platform call of the daemon's code then reaches it.
#pragma once

#include <stdint.h>

#include <functional>

#include "device/chip.h"
#include "device/clock.h"
#include "device/files.h"
#include "device/log_sink.h"

namespace device {

// What a harness watches or scripts on the way, each optional.
struct Watch {
    // Before the chip answers a driver command (|cmd| a SimCmd, -1 for an
    // unknown code; kCmdOpen for the open of the device node, with no |arg|).
    // May script the chip's answer, or stop a run that went wrong.
    std::function<void(int fd, int cmd, void *arg)> command;
    // After it answered, with its result.
    std::function<void(int cmd, const void *arg, int result)> answered;
    // Before each reading of the clock, and each sleep.
    std::function<void()> reading;
    std::function<void(uint32_t us)> sleep;
    // A file call fails (-1, EIO) when this says so.
    std::function<bool(FileOp op, const char *path)> file_fails;
};

struct Device {
    Chip chip;
    Clock clock;
    Files files;
    LogSink log;
    Watch watch;
};

}  // namespace device
