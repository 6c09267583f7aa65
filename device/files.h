// The simulated device's files: the data folder that stands in for
// "/data/misc" (on the host through the platform's path map, or in memory),
// what it does (there, missing, read-only), and for tests every call
// recorded, scripted failures, a crash point and the data a power cut loses.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace device {

// The data folder's state, as a scenario's "datadir" sets it.
enum DataDirMode { kDataOk = 0, kDataMissing, kDataReadOnly };

enum class FileOp { kOpen, kRead, kWrite, kFsync, kClose, kRename, kRemove };

// A scripted failure: calls of |op| on a path that starts with |path| (for
// read, write, fsync and close the path the descriptor was opened with; for
// rename the source) return |result| without doing anything, for the next
// |count| calls (count < 0: every call from now on). A failed close still
// releases the descriptor.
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
    int flags = 0;     // an open's flags
    size_t bytes = 0;  // the bytes a read or write asked for
};

struct Files {
    DataDirMode mode = kDataOk;
    // The host folder that the platform's path map puts "/data/misc" in
    // while the device is plugged; empty: the harness keeps the map itself.
    std::string host_dir;
    // The files live here instead, by path (fuzzing: fast, and nothing
    // outlives one input). Descriptors from kMemoryFdBase.
    bool in_memory = false;
    std::map<std::string, std::string> memory;
    struct MemoryOpen {
        std::string path;
        size_t pos = 0;
    };
    std::map<int, MemoryOpen> memory_open;

    // Watched (tests): every call is recorded, the open descriptors and the
    // paths whose changes were not flushed are tracked, and |faults|,
    // |write_max| and |crash_at| apply.
    bool watch = false;
    std::vector<FileFault> faults;
    size_t write_max = 0;  // largest write one call takes (0: no limit): short writes
    // Index into |calls| of the call at which the process dies: that call and
    // every later one do nothing and fail. -1: no crash.
    int crash_at = -1;
    bool crashed = false;
    std::vector<FileCall> calls;
    std::map<int, std::string> open;  // descriptor -> the path it was opened with
    std::set<std::string> unsynced;   // paths whose contents changed since they were flushed
    // Renames whose folder was not flushed since: the target and what it held
    // before (nothing: no file). Until then the new name may not survive.
    std::vector<std::pair<std::string, std::optional<std::string>>> unsynced_renames;

    int CountCalls(FileOp op) const;
};

enum { kMemoryFdBase = 100 };

// The file calls of the platform seam on the device's files. |fails| is a
// harness's verdict for this call (true: it fails with -1 and does nothing).
int FilesOpen(Files *f, const char *path, int flags, unsigned mode, bool fails);
// False when |fd| is none of the files' descriptors (then nothing happened).
bool FilesClose(Files *f, int fd, int *result);
ssize_t FilesRead(Files *f, int fd, void *buf, size_t n, bool fails);
ssize_t FilesWrite(Files *f, int fd, const void *buf, size_t n, bool fails);
int FilesFsync(Files *f, int fd, bool fails);
int FilesRename(Files *f, const char *from, const char *to, bool fails);
int FilesRemove(Files *f, const char *path, bool fails);

// The rest of |f| from where it stands.
std::string ReadRest(FILE *f);

// The whole file at |path| (a host path: no path map). False, with errno set,
// when it cannot be opened or read.
bool ReadWholeFile(const std::string &path, std::string *text);

// A power cut: every watched file whose changes were not flushed loses its
// contents (left empty), and every rename whose folder was not flushed is
// undone: the worst a file system may do to them.
void FilesLoseUnsynced(Files *f);

}  // namespace device
