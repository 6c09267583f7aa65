/*
 * Routes the daemon's platform calls into the one plugged-in Device through a static hook table.
 * Opens and ioctls on the sensor path go to the chip: they sync or advance the simulated clock and
 * report each command and answer to the optional watch callbacks. Every other file call goes to
 * the simulated file set, and watch.file_fails can force it to fail. Plug must come before any
 * hooked call, because every Seam function dereferences g_device without checking it.
 */
#include "device/seam.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "gsensor/gsensor.h"
#include "platform/platform_hooks.h"

namespace device {

namespace {

Device *g_device = nullptr;

// With no file_fails watcher, no file operation is made to fail.
bool FileFails(FileOp op, const char *path) {
    return g_device->watch.file_fails && g_device->watch.file_fails(op, path);
}

// Failure rules match by path, so the fd is mapped back to the path it was opened with; an fd the
// file set doesn't know is checked under the empty path.
bool FdFails(FileOp op, int fd) {
    if (!g_device->watch.file_fails) {
        return false;
    }
    auto it = g_device->files.open.find(fd);
    return g_device->watch.file_fails(op,
                                      it == g_device->files.open.end() ? "" : it->second.c_str());
}

int SeamOpen(const char *path, int flags, unsigned mode) {
    Device &d = *g_device;
    if (strcmp(path, GSENSOR_DEVICE_PATH) != 0) {
        return FilesOpen(&d.files, path, flags, mode, FileFails(FileOp::kOpen, path));
    }
    if (d.watch.command) {
        d.watch.command(-1, kCmdOpen, nullptr);
    }
    // The chip reads its own time field, so it is synced before the open; an open, unlike an
    // ioctl, costs no command time.
    d.chip.now_us = d.clock.now_us;
    const int fd = ChipOpen(&d.chip, flags);
    if (d.watch.answered) {
        d.watch.answered(kCmdOpen, nullptr, fd);
    }
    if (fd < 0) {
        // ChipOpen returns a negative errno, so -ENOENT becomes errno ENOENT and a return of -1.
        errno = -fd;
        return -1;  // open reports failure as -1, the cause in errno
    }
    return fd;
}

int SeamClose(int fd) {
    Device &d = *g_device;
    int r = 0;
    if (FilesClose(&d.files, fd, &r)) {
        return r;
    }
    // The file set gets first claim on the fd, then the chip; any other fd goes to the real close.
    return fd == d.chip.fd ? ChipClose(&d.chip) : close(fd);
}

int SeamIoctl(int fd, uint32_t code, void *arg) {
    Device &d = *g_device;
    // The ioctl code is only translated when a watcher will see it.
    const int cmd = d.watch.command || d.watch.answered ? SimCmdFromIoctl(code) : -1;
    if (fd != d.chip.fd) {
        if (d.watch.command) {
            d.watch.command(fd, cmd, arg);
        }
        errno = EBADF;
        return -1;
    }
    // Each chip ioctl costs command_us of simulated time, added before the chip runs so it answers
    // at the later time.
    d.clock.now_us += d.clock.command_us;
    d.chip.now_us = d.clock.now_us;
    if (d.watch.command) {
        d.watch.command(fd, cmd, arg);
    }
    const int r = ChipIoctl(&d.chip, code, arg);
    if (d.watch.answered) {
        d.watch.answered(cmd, arg, r);
    }
    return r;
}

ssize_t SeamRead(int fd, void *buf, size_t n) {
    return FilesRead(&g_device->files, fd, buf, n, FdFails(FileOp::kRead, fd));
}

ssize_t SeamWrite(int fd, const void *buf, size_t n) {
    return FilesWrite(&g_device->files, fd, buf, n, FdFails(FileOp::kWrite, fd));
}

int SeamFsync(int fd) {
    return FilesFsync(&g_device->files, fd, FdFails(FileOp::kFsync, fd));
}

int SeamRename(const char *from, const char *to) {
    return FilesRename(&g_device->files, from, to, FileFails(FileOp::kRename, from));
}

int SeamRemove(const char *path) {
    return FilesRemove(&g_device->files, path, FileFails(FileOp::kRemove, path));
}

int SeamGettimeofday(struct timeval *tv) {
    if (g_device->watch.reading) {
        g_device->watch.reading();
    }
    ClockRead(&g_device->clock, tv);
    return 0;
}

int SeamUsleep(uint32_t us) {
    if (g_device->watch.sleep) {
        g_device->watch.sleep(us);
    }
    ClockSleep(&g_device->clock, us);
    return 0;
}

void SeamLog(const char *text) {
    LogLine(&g_device->log, text, g_device->clock.now_us);
}

// The hook table, in PlatHooks' order: every call to the device plugged in.
constexpr PlatHooks kSeamHooks = {SeamOpen,         SeamClose,  SeamIoctl,  SeamRead,
                                  SeamWrite,        SeamFsync,  SeamRename, SeamRemove,
                                  SeamGettimeofday, SeamUsleep, SeamLog};

}  // namespace

void Plug(Device *d) {
    g_device = d;
    PlatSetHooks(&kSeamHooks);
    // With an empty host_dir, paths pass through unmapped.
    if (!d->files.host_dir.empty()) {
        PlatSetPathMap("/data/misc", d->files.host_dir.c_str());
    }
}

void Unplug() {
    // The hooks are removed before g_device is cleared, since every hook dereferences it.
    PlatSetHooks(nullptr);
    PlatSetPathMap(nullptr, nullptr);
    g_device = nullptr;
}

Device *Plugged() {
    return g_device;
}

}  // namespace device
