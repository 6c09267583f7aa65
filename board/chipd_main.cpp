// zcal-chipd: the simulator's chip model as a character device. Creates
// "/dev/gsensor" through CUSE and answers the eight driver commands from the
// chip model, driven by a scenario on the board's monotonic clock, for the
// virtual board (tools/checks/vm.sh).
//
//   zcal-chipd SCENARIO [RECORDS-DIR]
//
// Console (stderr): every register write, the start of every programming,
// opens and releases, and on SIGUSR1 one line with the GET_STATUS count and
// how far the periods between those calls ran over 20 ms (board::Chipd).
// On SIGTERM or SIGINT it stops, prints the chip's trim and residual bias and
// writes the served samples and programmings into RECORDS-DIR.
#define FUSE_USE_VERSION 31

#include <cuse_lowlevel.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "board/chipd.h"
#include "gsensor/gsensor.h"

namespace {

// When the server started, for the signal handler's line; the server's own
// state goes to the callbacks as CUSE's user data.
int64_t g_start_us = 0;
// Copies of the GET_STATUS count and the period overruns that the signal
// handler may read whole.
volatile uint32_t g_status_calls = 0;
volatile uint32_t g_overruns[board::kOverrunBuckets] = {};

int64_t MonotonicUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Async-signal-safe decimal formatting.
char *PutUnsigned(char *p, unsigned long long v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) {
        *p++ = digits[--n];
    }
    return p;
}

char *PutText(char *p, const char *s) {
    while (*s) {
        *p++ = *s++;
    }
    return p;
}

void OnCount(int) {
    int saved = errno;
    char line[192];
    char *p = PutText(line, "chipd: count t_us=");
    p = PutUnsigned(p, static_cast<unsigned long long>(MonotonicUs() - g_start_us));
    p = PutText(p, " status=");
    p = PutUnsigned(p, g_status_calls);
    p = PutText(p, " over=");
    for (int i = 0; i < board::kOverrunBuckets; i++) {
        p = PutUnsigned(p, g_overruns[i]);
        *p++ = i + 1 < board::kOverrunBuckets ? ',' : '\n';
    }
    ssize_t w = write(2, line, static_cast<size_t>(p - line));
    (void)w;
    errno = saved;
}

board::Chipd *Server(fuse_req_t req) {
    return static_cast<board::Chipd *>(fuse_req_userdata(req));
}

void Open(fuse_req_t req, struct fuse_file_info *fi) {
    board::ChipdOpen(Server(req));
    fuse_reply_open(req, fi);
}

void Release(fuse_req_t req, struct fuse_file_info *) {
    board::ChipdRelease(Server(req));
    fuse_reply_err(req, 0);
}

void Ioctl(fuse_req_t req, int cmd, void *arg, struct fuse_file_info *, unsigned flags,
           const void *in_buf, size_t in_bufsz, size_t out_bufsz) {
    uint32_t code = static_cast<uint32_t>(cmd);
    board::IoctlBuffers b;
    if (!board::ChipdBuffers(code, &b)) {
        fuse_reply_err(req, ENOTTY);
        return;
    }
    if (in_bufsz < b.in || out_bufsz < b.out) {
        // Unrestricted ioctl: the kernel asks which user memory to move. The
        // real driver copies by its own table, not by the code's size field.
        struct iovec iv_in = {arg, b.in};
        struct iovec iv_out = {arg, b.out};
        if (code == GSENSOR_IOCTL_READ_CHIP_INFO) {
            // A 32-bit process on a 64-bit kernel comes through the kernel's
            // compat ioctl path, which CUSE marks.
            fprintf(stderr, "chipd: READ_CHIP_INFO size field %u, retry for %zu bytes%s%s\n",
                    (code >> 16) & 0x3FFF, b.out,
                    (flags & FUSE_IOCTL_UNRESTRICTED) ? " (unrestricted)" : "",
                    (flags & FUSE_IOCTL_COMPAT) ? " (compat)" : "");
        }
        fuse_reply_ioctl_retry(req, b.in ? &iv_in : nullptr, b.in ? 1 : 0,
                               b.out ? &iv_out : nullptr, b.out ? 1 : 0);
        return;
    }
    unsigned char out[kGsensorChipInfoSize] = {};
    board::Chipd &chipd = *Server(req);
    int result = board::ChipdCommand(&chipd, code, in_buf, out, MonotonicUs() - g_start_us);
    g_status_calls = static_cast<uint32_t>(chipd.status_calls);
    for (int i = 0; i < board::kOverrunBuckets; i++) {
        g_overruns[i] = static_cast<uint32_t>(chipd.overruns[i]);
    }
    if (code == GSENSOR_IOCTL_READ_CHIP_INFO) {
        fprintf(stderr, "chipd: READ_CHIP_INFO wrote %zu bytes \"%.*s\" result %d\n", b.out,
                static_cast<int>(strnlen(reinterpret_cast<char *>(out), b.out)),
                reinterpret_cast<char *>(out), result);
    }
    if (result < 0) {
        fuse_reply_err(req, -result);
    } else {
        fuse_reply_ioctl(req, result, b.out ? out : nullptr, b.out);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: zcal-chipd SCENARIO [RECORDS-DIR]\n");
        return 2;
    }
    std::string error;
    board::Chipd chipd;
    if (!board::ChipdLoad(&chipd, argv[1], &error) ||
        !device::PlayerServable(chipd.player, &error)) {
        fprintf(stderr, "zcal-chipd: %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    chipd.console = stderr;
    g_start_us = MonotonicUs();
    struct sigaction sa = {};
    sa.sa_handler = OnCount;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);

    const char *dev_info[] = {"DEVNAME=gsensor"};
    struct cuse_info ci = {};
    ci.dev_info_argc = 1;
    ci.dev_info_argv = dev_info;
    ci.flags = CUSE_UNRESTRICTED_IOCTL;
    struct cuse_lowlevel_ops ops = {};
    ops.open = Open;
    ops.release = Release;
    ops.ioctl = Ioctl;
    const device::Chip &chip = chipd.dev.chip;
    fprintf(stderr, "chipd: scenario %s, layout %d, field %d\n", chipd.player.sc.name.c_str(),
            chip.layout, device::ChipAozField(chip));
    char arg0[] = "zcal-chipd", fg[] = "-f", single[] = "-s";
    char *cuse_argv[] = {arg0, fg, single, nullptr};
    int rc = cuse_lowlevel_main(3, cuse_argv, &ci, &ops, &chipd);

    device::PlayTo(&chipd.player, &chipd.dev, MonotonicUs() - g_start_us);
    fprintf(stderr,
            "chipd: end t_us=%lld status=%llu sessions=%d field=%d step_g=%.6f residual_g=%+.6f "
            "programmings=%zu\n",
            static_cast<long long>(MonotonicUs() - g_start_us),
            static_cast<unsigned long long>(chipd.status_calls), chipd.sessions,
            device::ChipAozField(chip), device::ChipTrimStepG(chip), device::ChipResidualG(chip),
            chipd.programmings.size());
    if (argc == 3 && !board::ChipdWriteRecords(chipd, argv[2])) {
        fprintf(stderr, "zcal-chipd: cannot write the records in %s: %s\n", argv[2],
                strerror(errno));
        return 1;
    }
    return rc == 0 ? 0 : 1;
}
