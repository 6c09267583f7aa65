// Fuzzes the whole daemon (start-up, polling cycles, engine, AOZ handling and
// the AOZ file) with arbitrary driver answers and file-call outcomes.
//
// The input is consumed as the daemon asks: each ioctl takes a result byte and
// then the bytes of what the simulated chip reports for it; each file call
// takes an outcome byte. An exhausted input ends the run. Every run is a
// fresh daemon process on a fresh chip.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "aoz/aoz.h"
#include "daemon/daemon.h"
#include "fuzz_input.h"
#include "platform/platform_hooks.h"
#include "sim/chip.h"

namespace {

Input g_in;
int64_t g_now_us;
sim::Chip g_chip;

// A tiny in-memory file system: enough for the AOZ file and its temporary.
struct MemFile {
    char name[128];
    uint8_t data[256];
    size_t len;
    bool used;
};
MemFile g_files[4];
struct OpenFile {
    int file;
    size_t pos;
    bool used;
};
OpenFile g_open[4];
const int kFdBase = 100;

int FindFile(const char *name) {
    for (int i = 0; i < 4; ++i) {
        if (g_files[i].used && strcmp(g_files[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

bool FileCallFails() {
    return g_in.Byte() < 24;
}

int Result() {
    uint8_t r = g_in.Byte();
    if (r < 200) {
        return 0;
    }
    if (r < 220) {
        return -1 - (r - 200);
    }
    if (r < 240) {
        return 1 + (r - 220);
    }
    return r & 1 ? INT32_MIN : INT32_MAX;
}

int HookOpen(const char *path, int flags, unsigned) {
    if (strcmp(path, GSENSOR_DEVICE_PATH) == 0) {
        if (g_in.Byte() < 8) {
            sim::ChipFailCommand(&g_chip, sim::kCmdOpen, -2, 1);
        }
        return sim::ChipOpen(&g_chip, flags);
    }
    if (FileCallFails()) {
        return -1;
    }
    int f = FindFile(path);
    if (f < 0) {
        if (!(flags & O_CREAT)) {
            return -1;
        }
        for (int i = 0; i < 4 && f < 0; ++i) {
            if (!g_files[i].used) {
                f = i;
            }
        }
        if (f < 0 || strlen(path) >= sizeof g_files[f].name) {
            return -1;
        }
        g_files[f].used = true;
        g_files[f].len = 0;
        strcpy(g_files[f].name, path);
    }
    if (flags & O_TRUNC) {
        g_files[f].len = 0;
    }
    for (int i = 0; i < 4; ++i) {
        if (!g_open[i].used) {
            g_open[i] = {f, 0, true};
            return kFdBase + i;
        }
    }
    return -1;
}

OpenFile *Open(int fd) {
    int i = fd - kFdBase;
    return i >= 0 && i < 4 && g_open[i].used ? &g_open[i] : nullptr;
}

int HookClose(int fd) {
    if (fd == g_chip.fd) {
        return sim::ChipClose(&g_chip);
    }
    if (OpenFile *o = Open(fd)) {
        o->used = false;
    }
    return 0;
}

ssize_t HookRead(int fd, void *buf, size_t n) {
    OpenFile *o = Open(fd);
    if (o == nullptr || FileCallFails()) {
        return -1;
    }
    MemFile &f = g_files[o->file];
    size_t k = o->pos < f.len ? f.len - o->pos : 0;
    k = k < n ? k : n;
    memcpy(buf, f.data + o->pos, k);
    o->pos += k;
    return static_cast<ssize_t>(k);
}

ssize_t HookWrite(int fd, const void *buf, size_t n) {
    OpenFile *o = Open(fd);
    if (o == nullptr || FileCallFails()) {
        return -1;
    }
    MemFile &f = g_files[o->file];
    size_t k = o->pos < sizeof f.data ? sizeof f.data - o->pos : 0;
    k = k < n ? k : n;
    memcpy(f.data + o->pos, buf, k);
    o->pos += k;
    f.len = o->pos > f.len ? o->pos : f.len;
    return static_cast<ssize_t>(k);
}

int HookFsync(int) {
    return FileCallFails() ? -1 : 0;
}

int HookRename(const char *from, const char *to) {
    int f = FindFile(from);
    if (f < 0 || FileCallFails()) {
        return -1;
    }
    int t = FindFile(to);
    if (t >= 0) {
        g_files[t].used = false;
    }
    if (strlen(to) >= sizeof g_files[f].name) {
        return -1;
    }
    strcpy(g_files[f].name, to);
    return 0;
}

int HookRemove(const char *path) {
    int f = FindFile(path);
    if (f < 0 || FileCallFails()) {
        return -1;
    }
    g_files[f].used = false;
    return 0;
}

// Sets what the chip reports for this call of |cmd| from the input: the bytes
// of the record it fills, in the record's own layout.
void ScriptAnswer(int cmd, void *arg) {
    AccDataRecord rec = {0, 0, 0};
    const bool four =
        cmd == sim::kCmdStatus || cmd == sim::kCmdTemperature || cmd == sim::kCmdLayout;
    g_in.Bytes(&rec, four ? 4 : cmd == sim::kCmdRaw ? sizeof rec : 0);
    switch (cmd) {
        case sim::kCmdChipInfo:
            memset(g_chip.chip_id, 0, sizeof g_chip.chip_id);
            if (g_in.Byte() < 16) {
                g_in.Bytes(g_chip.chip_id, sizeof g_chip.chip_id);
            } else {
                memcpy(g_chip.chip_id, GSENSOR_CHIP_ID, kGsensorChipIdLength);
            }
            break;
        case sim::kCmdStatus:  // the word, then the upper half
            g_chip.status = static_cast<int16_t>(rec.x & 0xFFFF);
            g_chip.status_high = static_cast<int16_t>(static_cast<uint32_t>(rec.x) >> 16);
            break;
        case sim::kCmdTemperature:
            sim::ChipHoldTemperature(&g_chip, rec.x);
            break;
        case sim::kCmdLayout:
            g_chip.layout = rec.x;
            break;
        case sim::kCmdRaw:
            sim::ChipHoldSample(&g_chip, rec);
            break;
        case sim::kCmdReadReg:
            g_chip.regs[static_cast<RegRecord *>(arg)->bytes[0]] = g_in.Byte();
            break;
        case sim::kCmdSetData: {
            const AccDataRecord *w = static_cast<const AccDataRecord *>(arg);
            if (w->x != 0 || w->y != 0) {
                abort();  // only Z is ever written back
            }
            break;
        }
        default:
            break;
    }
}

int HookIoctl(int fd, uint32_t cmd, void *arg) {
    if (fd != g_chip.fd) {
        abort();  // the daemon must only ever talk to the device it opened
    }
    const int c = sim::SimCmdFromIoctl(cmd);
    if (c < 0) {
        abort();  // an unknown command reached the driver
    }
    sim::ChipFailCommand(&g_chip, c, Result(), 1);
    ScriptAnswer(c, arg);
    return sim::ChipIoctl(&g_chip, cmd, arg);
}

int HookGettimeofday(struct timeval *tv) {
    // Mostly steady time with the odd jump of the wall clock.
    uint8_t b = g_in.Byte();
    g_now_us += b < 250 ? b * 100 : (b & 1 ? 3600000000LL : -3600000000LL);
    tv->tv_sec = static_cast<time_t>(g_now_us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(g_now_us % 1000000);
    if (tv->tv_usec < 0) {
        tv->tv_usec += 1000000;
        tv->tv_sec -= 1;
    }
    return 0;
}

int HookUsleep(uint32_t us) {
    if (us != static_cast<uint32_t>(kRawReadBackoffUs) && (us < 1 || us > 19999)) {
        abort();  // pacing never sleeps outside 1..19999 us
    }
    g_now_us += us;
    return 0;
}

void HookLog(const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_in = {data, size, 0};
    g_now_us = 1700000000LL * 1000000;
    memset(g_files, 0, sizeof g_files);
    memset(g_open, 0, sizeof g_open);

    // The AOZ file left by an earlier run, if any: its length, then its bytes.
    size_t len = g_in.Byte() % 80;
    if (len > 0) {
        g_files[0].used = true;
        strcpy(g_files[0].name, AOZ_FILE_PATH);
        g_in.Bytes(g_files[0].data, len);
        g_files[0].len = len;
    }

    PlatHooks h = {};
    h.open = HookOpen;
    h.close = HookClose;
    h.ioctl = HookIoctl;
    h.read = HookRead;
    h.write = HookWrite;
    h.fsync = HookFsync;
    h.rename = HookRename;
    h.remove = HookRemove;
    h.gettimeofday = HookGettimeofday;
    h.usleep = HookUsleep;
    h.log = HookLog;
    PlatSetHooks(&h);

    g_chip = sim::Chip{};
    g_chip.keep_reg_writes = false;
    DaemonResetForNewProcess();
    static DaemonLoop loop;
    if (DaemonStart(&loop) == 0) {
        for (int i = 0; i < 20000 && !g_in.Empty(); ++i) {
            DaemonCycle(&loop);
        }
    }
    for (const OpenFile &o : g_open) {
        if (o.used) {
            abort();  // a file descriptor leaked
        }
    }
    PlatSetHooks(nullptr);
    return 0;
}
