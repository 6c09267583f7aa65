#include "support/fake_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace fake {

namespace {

World *g_world = nullptr;

// Records a file call and decides whether it is stopped by a crash or a
// scripted fault; |*result| is what a stopped call returns.
bool FileStopped(FileOp op, const std::string &path, int *result) {
    Files &f = g_world->files;
    int index = static_cast<int>(f.calls.size());
    f.calls.push_back({op, path});
    if (f.crashed || (f.crash_at >= 0 && index >= f.crash_at)) {
        f.crashed = true;
        *result = -1;
        return true;
    }
    for (FileFault &ff : f.faults) {
        bool match = ff.exact ? path == ff.path : path.compare(0, ff.path.size(), ff.path) == 0;
        if (ff.op == op && ff.count != 0 && match) {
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

// The daemon path behind a file descriptor, or nullptr for other descriptors.
const std::string *OpenFile(int fd) {
    auto it = g_world->files.open.find(fd);
    return it == g_world->files.open.end() ? nullptr : &it->second;
}

int FakeOpen(const char *path, int flags, unsigned mode) {
    if (strcmp(path, GSENSOR_DEVICE_PATH) == 0) {
        // The model's own result, a failure included, reaches the daemon as it is.
        return sim::ChipOpen(&g_world->dev, flags);
    }
    int stopped = 0;
    if (FileStopped(FileOp::kOpen, path, &stopped)) {
        return stopped;
    }
    int fd = PlatUnhookedOpen(path, flags, mode);
    if (fd >= 0) {
        g_world->files.open[fd] = path;
        if (flags & O_TRUNC) {
            g_world->files.unsynced.insert(path);
        }
    }
    return fd;
}

int FakeClose(int fd) {
    if (const std::string *path = OpenFile(fd)) {
        int stopped = 0;
        bool was_stopped = FileStopped(FileOp::kClose, *path, &stopped);
        g_world->files.open.erase(fd);
        int r = close(fd);
        return was_stopped ? stopped : r;
    }
    if (fd == g_world->dev.fd) {
        return sim::ChipClose(&g_world->dev);
    }
    return close(fd);
}

ssize_t FakeRead(int fd, void *buf, size_t n) {
    if (const std::string *path = OpenFile(fd)) {
        int stopped = 0;
        if (FileStopped(FileOp::kRead, *path, &stopped)) {
            return stopped;
        }
    }
    return read(fd, buf, n);
}

ssize_t FakeWrite(int fd, const void *buf, size_t n) {
    const std::string *path = OpenFile(fd);
    if (path == nullptr) {
        return write(fd, buf, n);
    }
    int stopped = 0;
    if (FileStopped(FileOp::kWrite, *path, &stopped)) {
        return stopped;
    }
    if (g_world->files.write_max > 0 && n > g_world->files.write_max) {
        n = g_world->files.write_max;
    }
    ssize_t r = write(fd, buf, n);
    if (r > 0) {
        g_world->files.unsynced.insert(*path);
    }
    return r;
}

int FakeFsync(int fd) {
    const std::string *path = OpenFile(fd);
    if (path == nullptr) {
        return fsync(fd);
    }
    int stopped = 0;
    if (FileStopped(FileOp::kFsync, *path, &stopped)) {
        return stopped;
    }
    int r = fsync(fd);
    if (r == 0) {
        Files &f = g_world->files;
        f.unsynced.erase(*path);
        // Flushing a folder makes the renames into it durable.
        const std::string dir = *path + "/";
        auto &renames = f.unsynced_renames;
        for (auto it = renames.begin(); it != renames.end();) {
            it = it->first.compare(0, dir.size(), dir) == 0 ? renames.erase(it) : it + 1;
        }
    }
    return r;
}

int FakeRename(const char *from, const char *to) {
    int stopped = 0;
    if (FileStopped(FileOp::kRename, from, &stopped)) {
        return stopped;
    }
    char a[512];
    char b[512];
    const char *mapped_to = PlatMapPath(to, b, sizeof b);
    std::string before = FileText(mapped_to);
    int r = rename(PlatMapPath(from, a, sizeof a), mapped_to);
    if (r == 0) {
        g_world->files.unsynced_renames.emplace_back(to, before);
        std::set<std::string> &u = g_world->files.unsynced;
        bool dirty = u.erase(from) > 0;
        u.erase(to);
        if (dirty) {
            u.insert(to);
        }
    }
    return r;
}

int FakeRemove(const char *path) {
    int stopped = 0;
    if (FileStopped(FileOp::kRemove, path, &stopped)) {
        return stopped;
    }
    char buf[512];
    int r = remove(PlatMapPath(path, buf, sizeof buf));
    if (r == 0) {
        g_world->files.unsynced.erase(path);
    }
    return r;
}

int FakeIoctl(int fd, uint32_t cmd, void *arg) {
    // Only the chip's own descriptor reaches the driver.
    if (fd != g_world->dev.fd) {
        errno = EBADF;
        return -1;
    }
    return sim::ChipIoctl(&g_world->dev, cmd, arg);
}

int FakeGettimeofday(struct timeval *tv) {
    Clock &c = g_world->clock;
    tv->tv_sec = static_cast<time_t>(c.now_us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(c.now_us % 1000000);
    c.now_us += c.work_per_read_us;
    return 0;
}

int FakeUsleep(uint32_t us) {
    g_world->clock.sleeps.push_back(us);
    g_world->clock.now_us += us;
    return 0;
}

void FakeLog(const char *text) {
    g_world->log.emplace_back(text);
    if (g_world->echo_log) {
        fputs(text, stderr);
    }
}

}  // namespace

int Files::CountCalls(FileOp op) const {
    int n = 0;
    for (const FileCall &c : calls) {
        n += c.op == op;
    }
    return n;
}

sim::Chip TestChip() {
    sim::Chip chip;
    memset(chip.chip_id, 0, sizeof chip.chip_id);
    memcpy(chip.chip_id, GSENSOR_CHIP_ID, kGsensorChipIdLength);
    chip.fd = kFakeDeviceFd;
    chip.status_high = 0x1234;
    sim::ChipHoldSample(&chip, AccDataRecord{0, 0, 9807});
    sim::ChipHoldTemperature(&chip, 0);
    chip.keep_calls = true;
    chip.keep_set_data = true;
    return chip;
}

void FailCommand(sim::Chip *chip, uint32_t cmd, int result, int count, int reg, int skip) {
    sim::ChipFailCommand(chip, sim::SimCmdFromIoctl(cmd), result, count, reg, skip);
}

std::vector<RegRecord> RegWrites(const sim::Chip &chip) {
    std::vector<RegRecord> out;
    for (const sim::ChipRegWrite &w : chip.reg_writes) {
        if (w.applied) {
            out.push_back(RegRecord{{w.reg, w.value, 0, 0}});
        }
    }
    return out;
}

int CountCalls(const sim::Chip &chip, uint32_t cmd) {
    int n = 0;
    for (uint32_t c : chip.calls) {
        n += c == cmd;
    }
    return n;
}

void World::Install() {
    g_world = this;
    PlatHooks h = {};
    h.open = FakeOpen;
    h.close = FakeClose;
    h.ioctl = FakeIoctl;
    h.read = FakeRead;
    h.write = FakeWrite;
    h.fsync = FakeFsync;
    h.rename = FakeRename;
    h.remove = FakeRemove;
    h.gettimeofday = FakeGettimeofday;
    h.usleep = FakeUsleep;
    h.log = FakeLog;
    PlatSetHooks(&h);
}

void World::Uninstall() {
    PlatSetHooks(nullptr);
    PlatSetPathMap(nullptr, nullptr);
    g_world = nullptr;
}

void World::LoseUnsyncedData() {
    for (const std::string &path : files.unsynced) {
        char buf[512];
        int r = truncate(PlatMapPath(path.c_str(), buf, sizeof buf), 0);
        (void)r;  // a file that no longer exists has nothing to lose
    }
    files.unsynced.clear();
    for (auto it = files.unsynced_renames.rbegin(); it != files.unsynced_renames.rend(); ++it) {
        char buf[512];
        const char *mapped = PlatMapPath(it->first.c_str(), buf, sizeof buf);
        if (it->second == "<none>") {
            remove(mapped);
        } else if (FILE *f = fopen(mapped, "wb")) {
            fwrite(it->second.data(), 1, it->second.size(), f);
            fclose(f);
        }
    }
    files.unsynced_renames.clear();
}

std::string World::LogText() const {
    std::string all;
    for (const std::string &l : log) {
        all += l;
    }
    return all;
}

int World::LogCount(const std::string &line) const {
    int n = 0;
    for (const std::string &l : log) {
        n += l == line;
    }
    return n;
}

std::string FileText(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return "<none>";
    }
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    fclose(f);
    return text;
}

}  // namespace fake
