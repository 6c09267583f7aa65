#include "support/fake_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace fake {

namespace {

World *g_world = nullptr;

bool TakeFault(uint32_t cmd, int *result) {
    for (CommandFault &f : g_world->dev.faults) {
        if (f.cmd == cmd && f.count != 0) {
            if (f.count > 0) {
                f.count--;
            }
            *result = f.result;
            return true;
        }
    }
    return false;
}

int FakeOpen(const char *path, int flags, unsigned mode) {
    if (strcmp(path, GSENSOR_DEVICE_PATH) == 0) {
        g_world->dev.open_calls++;
        g_world->dev.last_open_flags = flags;
        return g_world->dev.open_result;
    }
    char buf[512];
    return open(PlatMapPath(path, buf, sizeof buf), flags, mode);
}

int FakeClose(int fd) {
    if (fd == kFakeDeviceFd) {
        g_world->dev.close_calls++;
        return 0;
    }
    return close(fd);
}

int FakeIoctl(int fd, uint32_t cmd, void *arg) {
    Gsensor &d = g_world->dev;
    d.calls.push_back(cmd);
    (void)fd;
    int fault = 0;
    bool faulted = TakeFault(cmd, &fault);
    if (faulted && GsensorFailed(cmd, fault)) {
        // A failed call may leave anything in the record: make that visible.
        if (cmd == GSENSOR_IOCTL_GET_TEMPERATURE || cmd == GSENSOR_IOCTL_GET_LAYOUT ||
            cmd == GSENSOR_IOCTL_GET_STATUS) {
            memset(arg, 0x5A, 4);
        } else if (cmd == GSENSOR_IOCTL_GET_RAW_DATA) {
            memset(arg, 0x5A, sizeof(AccDataRecord));
        }
        return fault;
    }
    // A scripted result that still counts as success: do the work, return it.
    int ok = faulted ? fault : 0;
    switch (cmd) {
        case GSENSOR_IOCTL_READ_CHIP_INFO:
            memcpy(arg, d.chip_info, d.chip_info_len);
            return ok;
        case GSENSOR_IOCTL_GET_STATUS: {
            GsensorStatusRecord r = {d.status, 0x1234};
            memcpy(arg, &r, sizeof r);
            return ok;
        }
        case GSENSOR_IOCTL_GET_RAW_DATA:
            memcpy(arg, &d.raw, sizeof d.raw);
            return ok;
        case GSENSOR_IOCTL_SET_DATA: {
            AccDataRecord r;
            memcpy(&r, arg, sizeof r);
            d.written.push_back(r);
            return ok;
        }
        case GSENSOR_IOCTL_GET_TEMPERATURE:
            memcpy(arg, &d.temperature, 4);
            return ok;
        case GSENSOR_IOCTL_READ_REG: {
            uint8_t *b = static_cast<uint8_t *>(arg);
            b[0] = d.regs[b[0]];
            return ok;
        }
        case GSENSOR_IOCTL_WRITE_REG: {
            RegRecord r;
            memcpy(&r, arg, sizeof r);
            d.reg_writes.push_back(r);
            d.regs[r.bytes[0]] = r.bytes[1];
            return ok;
        }
        case GSENSOR_IOCTL_GET_LAYOUT:
            memcpy(arg, &d.layout, 4);
            return ok;
        default:
            return -1;
    }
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

int Gsensor::CountCalls(uint32_t cmd) const {
    int n = 0;
    for (uint32_t c : calls) {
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

ScratchDir::ScratchDir() {
    char tmpl[] = "/tmp/zcal-test-XXXXXX";
    const char *p = mkdtemp(tmpl);
    path = p ? p : "/tmp";
}

ScratchDir::~ScratchDir() {
    DIR *d = opendir(path.c_str());
    if (d != nullptr) {
        while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                unlink((path + "/" + e->d_name).c_str());
            }
        }
        closedir(d);
    }
    rmdir(path.c_str());
}

}  // namespace fake
