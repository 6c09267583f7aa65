#include "board/probe_sim.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "board/chip_adapter.h"
#include "gsensor/gsensor.h"
#include "platform/platform_hooks.h"
#include "probe/probe.h"

namespace board {

namespace {

enum { kDeviceFd = 4243 };
int64_t g_now_us = 0;
constexpr int64_t kEpochUs = 1700000000LL * 1000000;

int SimOpen(const char *path, int flags, unsigned mode) {
    if (strcmp(path, GSENSOR_DEVICE_PATH) == 0) {
        return kDeviceFd;
    }
    char buf[512];
    return open(PlatMapPath(path, buf, sizeof buf), flags, mode);
}

int SimClose(int fd) {
    return fd == kDeviceFd ? 0 : close(fd);
}

int SimIoctl(int fd, uint32_t cmd, void *arg) {
    if (fd != kDeviceFd) {
        return -1;
    }
    // Each command takes a little time, as it would over a bus, so that the
    // probe's pacing has something to measure.
    g_now_us += 100;
    ChipAdvance(g_now_us);
    return ChipCommand(cmd, arg);
}

int SimGettimeofday(struct timeval *tv) {
    int64_t t = kEpochUs + g_now_us;
    tv->tv_sec = static_cast<time_t>(t / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(t % 1000000);
    return 0;
}

int SimUsleep(uint32_t us) {
    g_now_us += us;
    return 0;
}

void Quiet(const char *) {}

}  // namespace

int ProbeOnSimulator(const char *scenario, const char *data_dir, FILE *out, std::string *error) {
    if (!ChipLoad(scenario, error)) {
        return 2;
    }
    g_now_us = 0;
    PlatHooks hooks = {};
    hooks.open = SimOpen;
    hooks.close = SimClose;
    hooks.ioctl = SimIoctl;
    hooks.gettimeofday = SimGettimeofday;
    hooks.usleep = SimUsleep;
    hooks.log = Quiet;
    PlatSetHooks(&hooks);
    PlatSetPathMap("/data/misc", data_dir);
    int rc = ProbeRun(out);
    PlatSetPathMap(nullptr, nullptr);
    PlatSetHooks(nullptr);
    return rc;
}

}  // namespace board
