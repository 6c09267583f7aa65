// Test doubles behind the platform seam: a scriptable gsensor driver, a
// virtual wall clock that usleep advances, and a capture of every log line.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "daemon/device.h"
#include "platform/platform_hooks.h"

namespace fake {

enum { kFakeDeviceFd = 77 };

// One command's scripted failure: results for the next |count| calls (count <0:
// every call from now on).
struct CommandFault {
    uint32_t cmd = 0;
    int result = 0;
    int count = 0;
};

struct Gsensor {
    // What the driver answers.
    int open_result = kFakeDeviceFd;
    char chip_info[kGsensorChipInfoSize] = "KQB218T Chip";
    size_t chip_info_len = 12;
    int16_t status = 2;
    AccDataRecord raw = {0, 0, 9807};
    int32_t temperature = 0;
    int32_t layout = 0;
    uint8_t regs[256] = {};
    std::vector<CommandFault> faults;

    // What the daemon did.
    std::vector<AccDataRecord> written;  // SET_DATA records
    std::vector<RegRecord> reg_writes;   // WRITE_REG records
    std::vector<uint32_t> calls;         // every ioctl command, in order
    int open_calls = 0;
    int close_calls = 0;
    int last_open_flags = -1;

    int CountCalls(uint32_t cmd) const;
};

struct Clock {
    int64_t now_us = 1700000000LL * 1000000;
    // Added to the clock by each gettimeofday call (the cost of the work).
    int64_t work_per_read_us = 0;
    std::vector<uint32_t> sleeps;
};

// The one fake world the hooks talk to. Install() plugs it in; Uninstall()
// restores the real platform. Files still go to the real file system (use
// PlatSetPathMap to keep them in a scratch folder).
struct World {
    Gsensor dev;
    Clock clock;
    std::vector<std::string> log;
    bool echo_log = false;

    void Install();
    static void Uninstall();
    std::string LogText() const;
    // Number of log lines equal to |line|.
    int LogCount(const std::string &line) const;
};

// A fresh scratch directory under /tmp, removed with its files on destruction.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    std::string File(const std::string &name) const { return path + "/" + name; }
};

}  // namespace fake
