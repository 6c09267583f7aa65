// Test doubles behind the platform seam: a scriptable gsensor driver, a
// virtual wall clock that usleep advances, and a capture of every log line.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "daemon/device.h"
#include "platform/platform_hooks.h"

namespace fake {

enum { kFakeDeviceFd = 77 };

// One command's scripted failure: results for the next |count| calls (count <0:
// every call from now on). For READ_REG and WRITE_REG, |reg| >= 0 limits it to
// calls on that register.
struct CommandFault {
    uint32_t cmd = 0;
    int result = 0;
    int count = 0;
    int reg = -1;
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
    std::vector<RegRecord> reg_writes;   // WRITE_REG records that succeeded
    std::vector<uint8_t> reg_reads;      // READ_REG addresses, failed ones included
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

// File calls. They reach the real file system (through the path map), unless
// a fault or a crash point stops them first.
enum class FileOp { kOpen, kRead, kWrite, kFsync, kClose, kRename, kRemove };

// A scripted failure: calls of |op| on a path that starts with |path| (the
// daemon's own path; for read, write, fsync and close the path the descriptor
// was opened with; for rename the source) return |result| without doing
// anything, for the next |count| calls (count <0: every call from now on).
// A failed close still releases the descriptor.
struct FileFault {
    FileOp op = FileOp::kOpen;
    std::string path;
    int result = -1;
    int count = -1;
};

struct FileCall {
    FileOp op;
    std::string path;
};

struct Files {
    std::vector<FileFault> faults;
    // Index into |calls| of the call at which the process dies: that call and
    // every later one do nothing and fail. -1: no crash.
    int crash_at = -1;
    bool crashed = false;

    std::vector<FileCall> calls;      // every file call, in order
    std::map<int, std::string> open;  // descriptor -> daemon path
    // Daemon paths whose contents have changed since they were last flushed.
    std::set<std::string> unsynced;

    int CountCalls(FileOp op) const;
};

// The one fake world the hooks talk to. Install() plugs it in; Uninstall()
// restores the real platform. Files still go to the real file system (use
// PlatSetPathMap to keep them in a scratch folder).
struct World {
    Gsensor dev;
    Clock clock;
    Files files;
    std::vector<std::string> log;
    bool echo_log = false;

    void Install();
    // A power cut: every file whose changes were not flushed loses its
    // contents (left empty), the worst a file system may do to them.
    void LoseUnsyncedData();
    static void Uninstall();
    std::string LogText() const;
    // Number of log lines equal to |line|.
    int LogCount(const std::string &line) const;
};

// The whole content of the file at |path|, or "<none>" when it cannot be
// opened (so a missing file and an empty one stay apart in a comparison).
std::string FileText(const std::string &path);

}  // namespace fake
