// Test doubles behind the platform seam: the simulated chip as the gsensor
// driver, a virtual wall clock that usleep advances, and a capture of every
// log line.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "gsensor/gsensor.h"
#include "platform/platform_hooks.h"
#include "sim/chip.h"

namespace fake {

enum { kFakeDeviceFd = 77 };

// The chip model as the tests' driver: identifies itself as exactly
// "KQB218T Chip", answers every raw read with {0, 0, 9807} and every
// temperature read with 0 until a test holds other values, fills the upper
// half of the status value (which the daemon must ignore), and keeps every
// command, register read and write-back.
sim::Chip TestChip();

// Scripts |result| for the next |count| calls of the ioctl |cmd| (count < 0:
// every call from now on), only on register |reg| when reg >= 0, after
// letting |skip| matching calls through.
void FailCommand(sim::Chip *chip, uint32_t cmd, int result, int count, int reg = -1, int skip = 0);

// The WRITE_REG records that the chip applied, in order.
std::vector<RegRecord> RegWrites(const sim::Chip &chip);

// How many times |cmd| was issued since the chip's call list was last cleared.
int CountCalls(const sim::Chip &chip, uint32_t cmd);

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
    int err = 0;         // errno left by the stopped call, when not 0
    bool exact = false;  // only |path| itself, not the paths below it
};

struct FileCall {
    FileOp op;
    std::string path;
};

struct Files {
    std::vector<FileFault> faults;
    // Largest number of bytes one write call takes (0: no limit): short writes.
    size_t write_max = 0;
    // Index into |calls| of the call at which the process dies: that call and
    // every later one do nothing and fail. -1: no crash.
    int crash_at = -1;
    bool crashed = false;

    std::vector<FileCall> calls;      // every file call, in order
    std::map<int, std::string> open;  // descriptor -> daemon path
    // Daemon paths whose contents have changed since they were last flushed.
    std::set<std::string> unsynced;
    // Renames whose folder was not flushed since: the target and what it held
    // before ("<none>": nothing). Until then the new name may not survive.
    std::vector<std::pair<std::string, std::string>> unsynced_renames;

    int CountCalls(FileOp op) const;
};

// The one fake world the hooks talk to. Install() plugs it in; Uninstall()
// restores the real platform. Files still go to the real file system (use
// PlatSetPathMap to keep them in a scratch folder).
struct World {
    sim::Chip dev = TestChip();
    Clock clock;
    Files files;
    std::vector<std::string> log;
    bool echo_log = false;

    void Install();
    // A power cut: every file whose changes were not flushed loses its
    // contents (left empty), and every rename whose folder was not flushed is
    // undone: the worst a file system may do to them.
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
