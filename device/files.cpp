/*
 * Carries each file call of the platform seam to the device's files, in a fixed order: a watched
 * call is recorded and may be stopped by the crash point or a scripted fault, then the harness's
 * fails verdict applies, then the data folder's mode, and only then the real work, either on the
 * in-memory map or on the host file the platform's path map gives. Watched calls also keep the
 * open descriptors, the paths written since their last fsync and the renames whose folder was not
 * flushed; FilesLoseUnsynced reads these to play a power cut.
 */
#include "device/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform_hooks.h"

namespace device {

namespace {

constexpr const char *kDataMisc = "/data/misc";

// True for "/data/misc" itself and any path under it, but not for a sibling such as
// "/data/miscellany".
bool IsDataPath(const char *path) {
    size_t n = strlen(kDataMisc);
    return strncmp(path, kDataMisc, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// What the data folder's state does to a call on |path|: an errno, or 0.
int ModeRefuses(const Files &f, const char *path, bool writes) {
    // Paths outside the data folder are never refused; missing refuses every call, read-only only
    // the calls that write.
    if (!IsDataPath(path) || f.mode == kDataOk) {
        return 0;
    }
    if (f.mode == kDataMissing) {
        return ENOENT;
    }
    return writes ? EROFS : 0;
}

// The host path for a path the daemon gave, or null (errno set) when a data
// path is not mapped: it must never fall through to the host's own
// "/data/misc".
const char *HostPath(const char *path, char *buf, size_t size) {
    const char *mapped = PlatMapPath(path, buf, size);
    // An unchanged pointer means the map did not take the path; for a data path that would reach
    // the host's real folder, so the call fails instead.
    if (mapped == path && IsDataPath(path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return mapped;
}

// Records a watched call and decides whether a crash or a scripted fault
// stops it; |*result| is what a stopped call returns.
// Unwatched, nothing is recorded, so nothing is allocated: the cycle probe
// counts the daemon's own allocations through here.
bool Stopped(Files *f, FileOp op, const char *path, int *result, int flags = 0, size_t bytes = 0) {
    if (!f->watch) {
        return false;
    }
    const int index = static_cast<int>(f->calls.size());
    f->calls.push_back(FileCall{op, path, flags, bytes});
    const FileCall &c = f->calls.back();
    // The crash is sticky: with crash_at 3 the fourth recorded call fails, and crashed then fails
    // every later one too.
    if (f->crashed || (f->crash_at >= 0 && index >= f->crash_at)) {
        f->crashed = true;
        *result = -1;
        return true;
    }
    for (FileFault &ff : f->faults) {
        // The first fault in the list that matches wins; count 0 marks a spent fault, and a
        // negative count is never decremented so it fires for good.
        const bool match =
            ff.exact ? c.path == ff.path : c.path.compare(0, ff.path.size(), ff.path) == 0;
        if (ff.op == c.op && ff.count != 0 && match) {
            if (ff.count > 0) {
                ff.count--;
            }
            *result = ff.result;
            if (ff.err != 0) {
                errno = ff.err;
            }
            return true;
        }
    }
    return false;
}

// The path a watched descriptor was opened with, or null.
const std::string *WatchedPath(const Files &f, int fd) {
    if (!f.watch) {
        return nullptr;
    }
    auto it = f.open.find(fd);
    return it == f.open.end() ? nullptr : &it->second;
}

Files::MemoryOpen *MemoryFile(Files *f, int fd) {
    if (!f->in_memory) {
        return nullptr;
    }
    auto it = f->memory_open.find(fd);
    return it == f->memory_open.end() ? nullptr : &it->second;
}

int MemoryOpenFile(Files *f, const char *path, int flags) {
    auto it = f->memory.find(path);
    if (it == f->memory.end()) {
        if (!(flags & O_CREAT)) {
            errno = ENOENT;
            return -1;
        }
        it = f->memory.emplace(path, std::string()).first;
    }
    if (flags & O_TRUNC) {
        it->second.clear();
    }
    // The lowest free descriptor from kMemoryFdBase, so a closed one is reused: with 100 and 101
    // open and 100 closed, the next open gets 100.
    int fd = kMemoryFdBase;
    while (f->memory_open.count(fd) != 0) {
        fd++;
    }
    f->memory_open[fd] = Files::MemoryOpen{path, 0};
    return fd;
}

int Fail(int err) {
    errno = err;
    return -1;
}

// What the file at |path| holds now; nothing when there is none.
std::optional<std::string> Contents(const Files &f, const char *path) {
    if (f.in_memory) {
        auto it = f.memory.find(path);
        return it == f.memory.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    char buf[512];
    std::string text;
    if (!ReadWholeFile(PlatMapPath(path, buf, sizeof buf), &text)) {
        return std::nullopt;
    }
    return text;
}

// Puts |text| at |path| again, or removes the file when there was none.
void Restore(Files *f, const std::string &path, const std::optional<std::string> &text) {
    if (f->in_memory) {
        if (text) {
            f->memory[path] = *text;
        } else {
            f->memory.erase(path);
        }
        return;
    }
    char buf[512];
    const char *mapped = PlatMapPath(path.c_str(), buf, sizeof buf);
    // No earlier file means the rename created the target, so undoing it removes it.
    if (!text) {
        remove(mapped);
    } else if (FILE *file = fopen(mapped, "wb")) {
        fwrite(text->data(), 1, text->size(), file);
        fclose(file);
    }
}

}  // namespace

std::string ReadRest(FILE *f) {
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
    }
    return text;
}

bool ReadWholeFile(const std::string &path, std::string *text) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    *text = ReadRest(f);
    // fclose may change errno, so the read's errno is kept for the caller.
    const bool ok = !ferror(f);
    const int err = errno;
    fclose(f);
    errno = err;
    return ok;
}

int Files::CountCalls(FileOp op) const {
    int n = 0;
    for (const FileCall &c : calls) {
        n += c.op == op;
    }
    return n;
}

int FilesOpen(Files *f, const char *path, int flags, unsigned mode, bool fails) {
    int stopped = 0;
    if (Stopped(f, FileOp::kOpen, path, &stopped, flags)) {
        return stopped;
    }
    if (fails) {
        return Fail(EIO);
    }
    // Any flag that can change the file counts as a write, so a read-only data folder refuses even
    // an O_CREAT open without write access.
    const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    if (int e = ModeRefuses(*f, path, writes)) {
        return Fail(e);
    }
    int fd = -1;
    if (f->in_memory) {
        fd = MemoryOpenFile(f, path, flags);
    } else {
        char buf[512];
        const char *host = HostPath(path, buf, sizeof buf);
        fd = host ? open(host, flags, mode) : -1;
    }
    if (f->watch && fd >= 0) {
        f->open[fd] = path;
        // Truncation empties the file at once, so it is unsynced until an fsync, like a write.
        if (flags & O_TRUNC) {
            f->unsynced.insert(path);
        }
    }
    return fd;
}

bool FilesClose(Files *f, int fd, int *result) {
    const std::string *path = WatchedPath(*f, fd);
    Files::MemoryOpen *mem = MemoryFile(f, fd);
    if (path == nullptr && mem == nullptr) {
        return false;
    }
    int stopped = 0;
    // A stopped close still drops the descriptor from both maps and closes the host descriptor;
    // only its result is the scripted one.
    const bool was_stopped = path && Stopped(f, FileOp::kClose, path->c_str(), &stopped);
    f->open.erase(fd);
    int r = 0;
    if (mem) {
        f->memory_open.erase(fd);
    } else {
        r = close(fd);
    }
    *result = was_stopped ? stopped : r;
    return true;
}

ssize_t FilesRead(Files *f, int fd, void *buf, size_t n, bool fails) {
    if (const std::string *path = WatchedPath(*f, fd)) {
        int stopped = 0;
        if (Stopped(f, FileOp::kRead, path->c_str(), &stopped, 0, n)) {
            return stopped;
        }
    }
    if (fails) {
        return Fail(EIO);
    }
    if (Files::MemoryOpen *m = MemoryFile(f, fd)) {
        const std::string &data = f->memory[m->path];
        // A position at or past the end reads 0 bytes, the end-of-file answer.
        size_t k = m->pos < data.size() ? std::min(n, data.size() - m->pos) : 0;
        memcpy(buf, data.data() + m->pos, k);
        m->pos += k;
        return static_cast<ssize_t>(k);
    }
    return read(fd, buf, n);
}

ssize_t FilesWrite(Files *f, int fd, const void *buf, size_t n, bool fails) {
    const std::string *path = WatchedPath(*f, fd);
    if (path) {
        int stopped = 0;
        if (Stopped(f, FileOp::kWrite, path->c_str(), &stopped, 0, n)) {
            return stopped;
        }
        // Clamping makes a short write: the caller sees fewer bytes taken than it asked and must
        // write the rest.
        if (f->write_max > 0 && n > f->write_max) {
            n = f->write_max;
        }
    }
    if (fails) {
        return Fail(EIO);
    }
    ssize_t r;
    if (Files::MemoryOpen *m = MemoryFile(f, fd)) {
        std::string &data = f->memory[m->path];
        // A write past the end grows the file; bytes between the old end and the position become
        // zero.
        data.resize(std::max(data.size(), m->pos + n));
        memcpy(&data[m->pos], buf, n);
        m->pos += n;
        r = static_cast<ssize_t>(n);
    } else {
        r = write(fd, buf, n);
    }
    // Only a write that changed something marks the path unsynced; a failed or empty one leaves
    // its state alone.
    if (path && r > 0) {
        f->unsynced.insert(*path);
    }
    return r;
}

int FilesFsync(Files *f, int fd, bool fails) {
    const std::string *path = WatchedPath(*f, fd);
    if (path) {
        int stopped = 0;
        if (Stopped(f, FileOp::kFsync, path->c_str(), &stopped)) {
            return stopped;
        }
    }
    if (fails) {
        return Fail(EIO);
    }
    int r = MemoryFile(f, fd) ? 0 : fsync(fd);
    if (path && r == 0) {
        f->unsynced.erase(*path);
        // Flushing a folder makes the renames into it durable.
        const std::string dir = *path + "/";
        auto &renames = f->unsynced_renames;
        for (auto it = renames.begin(); it != renames.end();) {
            it = it->first.compare(0, dir.size(), dir) == 0 ? renames.erase(it) : it + 1;
        }
    }
    return r;
}

int FilesRename(Files *f, const char *from, const char *to, bool fails) {
    int stopped = 0;
    if (Stopped(f, FileOp::kRename, from, &stopped)) {
        return stopped;
    }
    if (fails) {
        return Fail(EIO);
    }
    int e = ModeRefuses(*f, from, true);
    if (e == 0) {
        // Both ends must be writable: a rename into or out of a read-only data folder fails.
        e = ModeRefuses(*f, to, true);
    }
    if (e != 0) {
        return Fail(e);
    }
    std::optional<std::string> before;
    if (f->watch) {
        // Captured before the rename so a power cut can put the old target back.
        before = Contents(*f, to);
    }
    int r = -1;
    if (f->in_memory) {
        auto it = f->memory.find(from);
        if (it == f->memory.end()) {
            return Fail(ENOENT);
        }
        std::string data = it->second;
        f->memory.erase(it);
        f->memory[to] = data;
        r = 0;
    } else {
        char a[512];
        char b[512];
        const char *host_from = HostPath(from, a, sizeof a);
        const char *host_to = HostPath(to, b, sizeof b);
        r = host_from && host_to ? rename(host_from, host_to) : -1;
    }
    if (f->watch && r == 0) {
        f->unsynced_renames.emplace_back(to, before);
        // The unsynced mark follows the data: the target becomes unsynced exactly when the source
        // was, whatever the target's own mark was.
        bool dirty = f->unsynced.erase(from) > 0;
        f->unsynced.erase(to);
        if (dirty) {
            f->unsynced.insert(to);
        }
    }
    return r;
}

int FilesRemove(Files *f, const char *path, bool fails) {
    int stopped = 0;
    if (Stopped(f, FileOp::kRemove, path, &stopped)) {
        return stopped;
    }
    if (fails) {
        return Fail(EIO);
    }
    if (int e = ModeRefuses(*f, path, true)) {
        return Fail(e);
    }
    int r = -1;
    if (f->in_memory) {
        r = f->memory.erase(path) > 0 ? 0 : Fail(ENOENT);
    } else {
        char buf[512];
        const char *host = HostPath(path, buf, sizeof buf);
        r = host ? remove(host) : -1;
    }
    if (f->watch && r == 0) {
        f->unsynced.erase(path);
    }
    return r;
}

void FilesLoseUnsynced(Files *f) {
    for (const std::string &path : f->unsynced) {
        if (f->in_memory) {
            // An unsynced file is left empty, not removed.
            f->memory[path].clear();
            continue;
        }
        char buf[512];
        int r = truncate(PlatMapPath(path.c_str(), buf, sizeof buf), 0);
        (void)r;  // a file that no longer exists has nothing to lose
    }
    f->unsynced.clear();
    // Undone newest first, so two renames onto one target end with what it held before the first:
    // A onto T then B onto T restores A's data, then T's original.
    for (auto it = f->unsynced_renames.rbegin(); it != f->unsynced_renames.rend(); ++it) {
        Restore(f, it->first, it->second);
    }
    f->unsynced_renames.clear();
}

}  // namespace device
