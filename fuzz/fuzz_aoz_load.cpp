// Fuzzes the AOZ file loader and the start-up restore with arbitrary file
// contents: the whole input is the file. The chip's preserved register bits
// come from the first and last bytes, so both restore and delete are reached.
//
// Checked on every input: the file is read once and never beyond 50 bytes, a
// non-empty file always loads, the register values are bytes, the restore
// writes exactly the loaded values, the file is deleted exactly when the
// preserved bits differ, and every descriptor is closed.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "aoz/aoz.h"
#include "aoz/aoz_internal.h"
#include "daemon/device.h"
#include "platform/platform_hooks.h"

namespace {

const int kDeviceFd = 42;
const int kFileFd = 100;

const uint8_t *g_data;
size_t g_size;
int g_opens;
int g_closes;
int g_reads;
bool g_removed;
uint8_t g_regs[256];

int HookOpen(const char *path, int flags, unsigned) {
    if (strcmp(path, AOZ_FILE_PATH) != 0 || (flags & O_ACCMODE) != O_RDONLY) {
        abort();  // start-up only ever reads the AOZ file
    }
    g_opens++;
    return kFileFd;
}

int HookClose(int fd) {
    if (fd != kFileFd) {
        abort();
    }
    g_closes++;
    return 0;
}

ssize_t HookRead(int fd, void *buf, size_t n) {
    if (fd != kFileFd || n > kAozFileReadMax) {
        abort();  // the read is bounded
    }
    g_reads++;
    size_t k = g_size < n ? g_size : n;
    memcpy(buf, g_data, k);
    return static_cast<ssize_t>(k);
}

ssize_t HookWrite(int, const void *, size_t) {
    abort();  // loading never writes
}

int HookRemove(const char *path) {
    if (strcmp(path, AOZ_FILE_PATH) != 0) {
        abort();
    }
    g_removed = true;
    return 0;
}

int HookIoctl(int fd, uint32_t cmd, void *arg) {
    if (fd != kDeviceFd) {
        abort();
    }
    uint8_t *rec = static_cast<uint8_t *>(arg);
    switch (cmd) {
        case GSENSOR_IOCTL_GET_LAYOUT: {
            GsensorLayoutRecord l = {0};
            memcpy(arg, &l, sizeof l);
            return 0;
        }
        case GSENSOR_IOCTL_READ_REG:
            rec[0] = g_regs[rec[0]];
            return 0;
        case GSENSOR_IOCTL_WRITE_REG:
            g_regs[rec[0]] = rec[1];
            return 0;
        default:
            abort();  // nothing else belongs to start-up
    }
}

void HookLog(const char *text) {
    if (strlen(text) >= kPlatLogMax) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_data = data;
    g_size = size;
    g_opens = g_closes = g_reads = 0;
    g_removed = false;
    memset(g_regs, 0, sizeof g_regs);
    const uint8_t chip23 = size > 0 ? data[0] : 0;
    const uint8_t chip24 = size > 0 ? data[size - 1] : 0;
    g_regs[0x23] = chip23;
    g_regs[0x24] = chip24;

    PlatHooks h = {};
    h.open = HookOpen;
    h.close = HookClose;
    h.read = HookRead;
    h.write = HookWrite;
    h.remove = HookRemove;
    h.ioctl = HookIoctl;
    h.log = HookLog;
    PlatSetHooks(&h);
    AccAozResetForNewProcess();

    const int32_t r = StartSensor(kDeviceFd);
    const AccAozRecord &s = AccAozState;
    if (g_opens != 1 || g_closes != 1 || g_reads != 1) {
        abort();  // one open, one bounded read, one close
    }
    if (s.AOZ_low < 0 || s.AOZ_low > 255 || s.AOZ_high < 0 || s.AOZ_high > 255) {
        abort();
    }
    if (size == 0) {
        if (r != -1 || s.AOZ_low != 0 || s.AOZ_high != 0 || s.preTmpr != 0.0f || g_removed) {
            abort();  // an empty file loads nothing and stays
        }
    } else {
        const bool match =
            (chip23 & 0x03) == (s.AOZ_low & 0x03) && (chip24 & 0xF8) == (s.AOZ_high & 0xF8);
        if (match != (r == 1) || match == g_removed) {
            abort();  // restored exactly when the bits match, deleted otherwise
        }
        if (r == 1 && (g_regs[0x23] != s.AOZ_low || g_regs[0x24] != s.AOZ_high)) {
            abort();  // the restore writes what was loaded
        }
        if (r != 1 && (g_regs[0x23] != chip23 || g_regs[0x24] != chip24)) {
            abort();  // a refused file leaves the chip alone
        }
    }
    if (s.aoz_fd != kDeviceFd) {
        abort();
    }
    PlatSetHooks(nullptr);
    return 0;
}
