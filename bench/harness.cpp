#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform_hooks.h"

namespace bench {

sim::Chip g_chip;
uint64_t g_log_lines = 0;
bool g_in_model = false;

namespace {

int64_t g_now_us = 0;
bool g_have_data_dir = false;

int HarnessOpen(const char *path, int flags, unsigned mode) {
    if (strcmp(path, GSENSOR_DEVICE_PATH) == 0) {
        return sim::ChipOpen(&g_chip, flags);
    }
    if (!g_have_data_dir) {
        errno = ENOENT;
        return -1;
    }
    return PlatUnhookedOpen(path, flags, mode);
}

int HarnessClose(int fd) {
    return fd == g_chip.fd ? sim::ChipClose(&g_chip) : close(fd);
}

int HarnessIoctl(int fd, uint32_t cmd, void *arg) {
    if (fd != g_chip.fd) {
        errno = EBADF;
        return -1;
    }
    g_chip.now_us = g_now_us;
    g_in_model = true;
    const int r = sim::ChipIoctl(&g_chip, cmd, arg);
    g_in_model = false;
    return r;
}

// Each reading moves the clock a little, as a cycle's work would.
int HarnessGettimeofday(struct timeval *tv) {
    g_now_us += 50;
    tv->tv_sec = static_cast<time_t>(g_now_us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(g_now_us % 1000000);
    return 0;
}

int HarnessUsleep(uint32_t us) {
    g_now_us += us;
    return 0;
}

void HarnessLog(const char *) {
    ++g_log_lines;
}

}  // namespace

bool StartDaemon(DaemonLoop *loop, const char *data_dir) {
    g_chip = sim::Chip{};
    sim::ChipPowerOn(&g_chip);
    sim::ChipSeed(&g_chip, 1);
    g_chip.phys.gravity[0] = 0.02;
    g_chip.phys.gravity[1] = -0.03;
    g_chip.phys.gravity[2] = 0.9993;
    g_chip.phys.bias_g = 0.1;
    g_chip.phys.noise_g = 0.004;
    g_now_us = 0;
    g_log_lines = 0;
    g_have_data_dir = data_dir != nullptr;

    PlatHooks hooks = {};
    hooks.open = HarnessOpen;
    hooks.close = HarnessClose;
    hooks.ioctl = HarnessIoctl;
    hooks.gettimeofday = HarnessGettimeofday;
    hooks.usleep = HarnessUsleep;
    hooks.log = HarnessLog;
    PlatSetHooks(&hooks);
    PlatSetPathMap("/data/misc", data_dir);

    DaemonResetForNewProcess();
    *loop = DaemonLoop{};
    return DaemonStart(loop) == 0;
}

void TurnOver(void) {
    g_chip.phys.gravity[2] = -g_chip.phys.gravity[2];
}

void StopDaemon(void) {
    PlatSetHooks(nullptr);
    PlatSetPathMap(nullptr, nullptr);
    DaemonResetForNewProcess();
}

}  // namespace bench
