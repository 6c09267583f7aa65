// Fuzzes the AOZ file loader and the start-up restore with arbitrary file
// contents: the whole input is the file. The chip's preserved register bits
// come from the first and last bytes, so both restore and delete are reached.
//
// Checked on every input: the file is read once and never beyond 50 bytes, a
// non-empty file always loads, the register values are bytes, the restore
// writes exactly the loaded values, the file is deleted exactly when the
// preserved bits differ or its temperature is no chip's (not a number from
// -40 to 125 C), and every descriptor is closed.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aoz/aoz.h"
#include "aoz/aoz_internal.h"
#include "gsensor/gsensor.h"
#include "gsensor/registers.h"
#include "platform/platform_hooks.h"
#include "sim/chip.h"

namespace {

const int kFileFd = 100;

const uint8_t *g_data;
size_t g_size;
int g_opens;
int g_closes;
int g_reads;
bool g_removed;
sim::Chip g_chip;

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
    if (fd != g_chip.fd) {
        abort();
    }
    if (cmd != GSENSOR_IOCTL_GET_LAYOUT && cmd != GSENSOR_IOCTL_READ_REG &&
        cmd != GSENSOR_IOCTL_WRITE_REG) {
        abort();  // nothing else belongs to start-up
    }
    return sim::ChipIoctl(&g_chip, cmd, arg);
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
    const uint8_t chip23 = size > 0 ? data[0] : 0;
    const uint8_t chip24 = size > 0 ? data[size - 1] : 0;
    g_chip = sim::Chip{};
    g_chip.power_on_regs[kAozRegLow] = chip23;
    g_chip.power_on_regs[kAozRegHigh] = chip24;
    sim::ChipPowerOn(&g_chip);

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

    const int32_t r = StartSensor(g_chip.fd);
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
        // The temperature as the loader sees it: the first number of the
        // first 50 bytes.
        char text[kAozFileReadMax + 1] = {};
        memcpy(text, data, size < kAozFileReadMax ? size : kAozFileReadMax);
        float t = 0.0f;
        (void)sscanf(text, "%f", &t);
        const bool t_fits = t >= -40.0f && t <= 125.0f;
        if (!t_fits && s.preTmpr != 0.0f) {
            abort();  // a file that does not fit leaves the rule as without one
        }
        const bool match = t_fits && (chip23 & 0x03) == (s.AOZ_low & 0x03) &&
                           (chip24 & 0xF8) == (s.AOZ_high & 0xF8);
        if (match != (r == 1) || match == g_removed) {
            abort();  // restored exactly when the bits match, deleted otherwise
        }
        const uint8_t *regs = g_chip.regs;
        if (r == 1 && (regs[kAozRegLow] != s.AOZ_low || regs[kAozRegHigh] != s.AOZ_high)) {
            abort();  // the restore writes what was loaded
        }
        if (r != 1 && (regs[kAozRegLow] != chip23 || regs[kAozRegHigh] != chip24)) {
            abort();  // a refused file leaves the chip alone
        }
    }
    if (s.aoz_fd != g_chip.fd) {
        abort();
    }
    PlatSetHooks(nullptr);
    return 0;
}
