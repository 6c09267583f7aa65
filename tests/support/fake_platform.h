// The tests' simulated device: the chip model as the driver (identified as
// exactly "KQB218T Chip", answering {0, 0, 9807} and temperature 0 until a
// test holds other values), its file calls watched, its log lines and sleeps
// kept. Files reach the real file system through the path map unless a fault
// or a crash point stops them (use PlatSetPathMap to keep them in a scratch
// folder).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "device/device.h"
#include "device/seam.h"
#include "gsensor/gsensor.h"

namespace fake {

enum { kFakeDeviceFd = 77 };

// The chip: it fills the upper half of the status value (which the daemon
// must ignore), and keeps every command, register read and write-back.
device::Chip TestChip();

// File calls recorded, descriptors and unflushed data tracked, faults applied.
device::Files WatchedFiles();

// Scripts |result| for the next |count| calls of the ioctl |cmd| (count < 0:
// every call from now on), only on register |reg| when reg >= 0, after
// letting |skip| matching calls through.
void FailCommand(device::Chip *chip, uint32_t cmd, int result, int count, int reg = -1,
                 int skip = 0);

// The WRITE_REG records that the chip applied, in order.
std::vector<RegRecord> RegWrites(const device::Chip &chip);

// How many times |cmd| was issued since the chip's call list was last cleared.
int CountCalls(const device::Chip &chip, uint32_t cmd);

struct World : device::Device {
    World();
    void Install() { device::Plug(this); }
    static void Uninstall() { device::Unplug(); }
    // A power cut: every file whose changes were not flushed is left empty.
    void LoseUnsyncedData() { device::FilesLoseUnsynced(&files); }
};

// The whole content of the file at |path|, or "<none>" when it cannot be
// opened (so a missing file and an empty one stay apart in a comparison).
std::string FileText(const std::string &path);

}  // namespace fake
