/*
 * Hooked versions of the Plat* calls. Each call forwards to its entry in the installed hook table
 * when that entry is non-null, and otherwise to the real function. The real open, rename and
 * remove first pass their paths through the path map; ioctl, read, write and the others take no
 * path and get no mapping. The hook table and the map are file-scope state set by PlatSetHooks and
 * PlatSetPathMap and read by every call.
 */
#include "platform/platform_hooks.h"

#include <android/log.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Zero-initialized as a namespace-scope object, so every entry is null and the real functions are
// used until PlatSetHooks runs.
PlatHooks g_hooks;
// An empty string means no map is set; PlatMapPath then returns every path unchanged.
char g_map_from[256];
char g_map_to[256];
// Set when a map was asked for that does not fit: every path then maps to "".
bool g_map_unusable = false;

}  // namespace

void PlatSetHooks(const PlatHooks *hooks) {
    if (hooks == nullptr) {
        memset(&g_hooks, 0, sizeof g_hooks);
    } else {
        g_hooks = *hooks;
    }
}

void PlatSetPathMap(const char *from, const char *to) {
    g_map_from[0] = '\0';
    g_map_to[0] = '\0';
    // Cleared on every call, so a later call that fits makes the map usable again after an
    // oversized one.
    g_map_unusable = false;
    if (from == nullptr || to == nullptr) {
        return;
    }
    // A truncated folder name would silently redirect somewhere else.
    if (strlen(from) >= sizeof g_map_from || strlen(to) >= sizeof g_map_to) {
        g_map_unusable = true;
        return;
    }
    snprintf(g_map_from, sizeof g_map_from, "%s", from);
    snprintf(g_map_to, sizeof g_map_to, "%s", to);
}

const char *PlatMapPath(const char *path, char *buf, size_t size) {
    if (g_map_unusable) {
        return "";
    }
    size_t n = strlen(g_map_from);
    if (n == 0 || strncmp(path, g_map_from, n) != 0) {
        return path;
    }
    // With from "/data/misc" and to "/tmp/s", the path "/data/misc/x" becomes "/tmp/s/x".
    int len = snprintf(buf, size, "%s%s", g_map_to, path + n);
    if (len < 0 || static_cast<size_t>(len) >= size) {
        // Would not fit. Falling back to the unmapped path could touch the
        // host's real folder, so hand back a path that no call can open.
        return "";
    }
    return buf;
}

int PlatUnhookedOpen(const char *path, int flags, unsigned mode) {
    char buf[512];
    // A mapped path of 512 bytes or more comes back as "", so the open fails instead of reaching
    // the unmapped path.
    return open(PlatMapPath(path, buf, sizeof buf), flags, mode);
}

int PlatOpen(const char *path, int flags, unsigned mode) {
    return g_hooks.open ? g_hooks.open(path, flags, mode) : PlatUnhookedOpen(path, flags, mode);
}

int PlatClose(int fd) {
    return g_hooks.close ? g_hooks.close(fd) : close(fd);
}

int PlatIoctl(int fd, uint32_t cmd, void *arg) {
    return g_hooks.ioctl ? g_hooks.ioctl(fd, cmd, arg) : ioctl(fd, cmd, arg);
}

ssize_t PlatRead(int fd, void *buf, size_t n) {
    return g_hooks.read ? g_hooks.read(fd, buf, n) : read(fd, buf, n);
}

ssize_t PlatWrite(int fd, const void *buf, size_t n) {
    return g_hooks.write ? g_hooks.write(fd, buf, n) : write(fd, buf, n);
}

int PlatFsync(int fd) {
    return g_hooks.fsync ? g_hooks.fsync(fd) : fsync(fd);
}

int PlatRename(const char *from, const char *to) {
    if (g_hooks.rename) {
        // A rename hook receives the paths unmapped; the path map applies only to the real call.
        return g_hooks.rename(from, to);
    }
    char a[512];
    char b[512];
    // Each path gets its own buffer, because both mapped results must stay valid during the one
    // rename call.
    return rename(PlatMapPath(from, a, sizeof a), PlatMapPath(to, b, sizeof b));
}

int PlatRemove(const char *path) {
    if (g_hooks.remove) {
        return g_hooks.remove(path);
    }
    char buf[512];
    return remove(PlatMapPath(path, buf, sizeof buf));
}

int PlatGettimeofday(struct timeval *tv) {
    return g_hooks.gettimeofday ? g_hooks.gettimeofday(tv) : gettimeofday(tv, nullptr);
}

int PlatUsleep(uint32_t us) {
    return g_hooks.usleep ? g_hooks.usleep(us) : usleep(us);
}

void PlatLog(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (g_hooks.log) {
        char text[kPlatLogMax];
        // Longer messages are cut to kPlatLogMax - 1 characters before the hook sees them.
        vsnprintf(text, sizeof text, fmt, ap);
        g_hooks.log(text);
    } else {
        // Without a log hook, messages go out as in the real build: error priority and no tag.
        __android_log_vprint(ANDROID_LOG_ERROR, nullptr, fmt, ap);
    }
    va_end(ap);
}
