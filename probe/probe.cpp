/*
 * Runs a single pass over the gsensor driver and prints one report line per check, showing whether
 * it answers as zcald needs. ProbeRun opens the device and identifies the chip. Only when the chip
 * matches does it go on to the one-shot status, raw, temperature and layout reads, the trim
 * registers, a run of paced sampling cycles, and a comparison of the AOZ file with those
 * registers. Each failing check calls Fail, which adds a reason to the shared Probe and clears ok.
 * At the end, ok chooses the exit code: 0 when every check passed, 1 otherwise.
 */
#include "probe/probe.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <string.h>

#include "aoz/aoz.h"
#include "aoz/aoz_internal.h"
#include "daemon/daemon.h"
#include "gsensor/gsensor.h"
#include "gsensor/registers.h"
#include "platform/platform.h"

namespace {

// The number of status-and-raw cycles that SampleSecond runs, each paced the way the daemon paces
// its loop.
enum { kProbeSamples = 50 };

// reasons collects every failure joined by "; " for the final line; ok stays true only while no
// check has failed.
struct Probe {
    FILE *out;
    int fd;
    char reasons[512];
    bool ok;
};

void Fail(Probe *p, const char *reason) {
    size_t n = strlen(p->reasons);
    // The separator is chosen before ok is cleared, so the first reason has no leading "; ". Once
    // the 512 bytes are full, later reasons are truncated by snprintf.
    snprintf(p->reasons + n, sizeof p->reasons - n, "%s%s", p->ok ? "" : "; ", reason);
    p->ok = false;
}

bool Identify(Probe *p) {
    // The buffer is one byte larger than the driver's 20 and starts zeroed, so the text stays
    // terminated even if the driver fills all 20 bytes.
    char id[kGsensorChipInfoSize + 1] = {};
    int r = PlatIoctl(p->fd, GSENSOR_IOCTL_READ_CHIP_INFO, id);
    size_t len = strnlen(id, kGsensorChipInfoSize);
    if (GsensorFailed(GSENSOR_IOCTL_READ_CHIP_INFO, r)) {
        fprintf(p->out, "chip info    result %d: FAILED\n", r);
        Fail(p, "the identification read fails: zcald exits at start-up");
        return false;
    }
    // Only the first 12 bytes are compared, so any longer text that begins with the chip ID still
    // matches.
    bool match = strncmp(id, GSENSOR_CHIP_ID, kGsensorChipIdLength) == 0;
    fprintf(p->out, "chip info    result %d: \"%s\" (%zu of %d bytes): %s\n", r, id, len,
            kGsensorChipInfoSize, match ? "the supported chip" : "NOT the supported chip");
    if (!match) {
        Fail(p, "the identification does not begin with \"" GSENSOR_CHIP_ID
                "\": zcald exits at "
                "start-up");
    }
    return match;
}

// The four reads are reported independently: a failure in one does not skip the others, it only
// adds a reason. *layout_out stays -1 unless the layout is a valid 0..7.
void ReadOnce(Probe *p, int *layout_out) {
    GsensorStatusRecord st = {0, 0};
    int r = PlatIoctl(p->fd, GSENSOR_IOCTL_GET_STATUS, &st);
    if (GsensorFailed(GSENSOR_IOCTL_GET_STATUS, r)) {
        fprintf(p->out, "status       result %d: FAILED (zcald counts the word as 0)\n", r);
        Fail(p, "GET_STATUS fails: zcald never samples");
    } else {
        // Bit 1 (value 2) of the status word marks a ready sample.
        bool ready = (st.word & 2) != 0;
        fprintf(p->out, "status       result %d: word %d, bit 1 %s\n", r, st.word,
                ready ? "set: a sample is ready" : "CLEAR: no sample ready");
        if (!ready) {
            Fail(p, "status bit 1 is clear: zcald does not sample");
        }
    }

    AccDataRecord raw = {0, 0, 0};
    r = PlatIoctl(p->fd, GSENSOR_IOCTL_GET_RAW_DATA, &raw);
    if (GsensorFailed(GSENSOR_IOCTL_GET_RAW_DATA, r)) {
        fprintf(p->out, "raw data     result %d: FAILED\n", r);
        Fail(p, "GET_RAW_DATA fails");
    } else {
        AccSample g = DaemonSampleFromRaw(raw);
        fprintf(p->out, "raw data     result %d: %d %d %d counts = %+.4f %+.4f %+.4f g\n", r, raw.x,
                raw.y, raw.z, static_cast<double>(g.x), static_cast<double>(g.y),
                static_cast<double>(g.z));
    }

    GsensorTemperatureRecord t = {0};
    r = PlatIoctl(p->fd, GSENSOR_IOCTL_GET_TEMPERATURE, &t);
    if (GsensorFailed(GSENSOR_IOCTL_GET_TEMPERATURE, r)) {
        fprintf(p->out, "temperature  result %d: FAILED\n", r);
        Fail(p, "GET_TEMPERATURE fails: programmings would use a stale temperature");
    } else {
        fprintf(p->out, "temperature  result %d: reading %d = %.3f C\n", r, t.reading,
                static_cast<double>(DaemonTemperature(t.reading)));
    }

    GsensorLayoutRecord lay = {-1};
    r = PlatIoctl(p->fd, GSENSOR_IOCTL_GET_LAYOUT, &lay);
    *layout_out = -1;
    if (GsensorFailed(GSENSOR_IOCTL_GET_LAYOUT, r)) {
        fprintf(p->out, "layout       result %d: FAILED\n", r);
        Fail(p, "GET_LAYOUT fails: zcald programs nothing without a layout");
    } else if (lay.layout < 0 || lay.layout > 7) {
        fprintf(p->out, "layout       result %d: %d, outside 0..7\n", r, lay.layout);
        Fail(p, "the layout is outside 0..7: zcald programs nothing");
    } else {
        *layout_out = lay.layout;
        fprintf(p->out, "layout       result %d: %d: %s\n", r, lay.layout,
                GsensorSensorDir(lay.layout) < 0 ? "chip upside down in the device (sensor_dir -1)"
                                                 : "chip face up in the device (sensor_dir +1)");
    }
}

// Registers 0x23..0x26 after the access step; false when a command failed.
bool ReadTrim(Probe *p, uint8_t regs[4]) {
    // The access write comes first because registers.h requires it before every run of trim
    // register reads.
    RegRecord acc = {{kAozRegAccess, kAozAccessValue, 0, 0}};
    int r = PlatIoctl(p->fd, GSENSOR_IOCTL_WRITE_REG, &acc);
    if (GsensorFailed(GSENSOR_IOCTL_WRITE_REG, r)) {
        fprintf(p->out, "registers    access step (0x0E <- 0xA7) result %d: FAILED\n", r);
        Fail(p, "the access step fails: zcald cannot program the trim");
        return false;
    }
    int results[4];
    for (int i = 0; i < 4; i++) {
        RegRecord rec = {{static_cast<uint8_t>(kAozRegLow + i), 0, 0, 0}};
        results[i] = PlatIoctl(p->fd, GSENSOR_IOCTL_READ_REG, &rec);
        // READ_REG hands the value back in byte 0. Registers 0x23..0x26 land in regs[0..3] in that
        // order.
        regs[i] = rec.bytes[0];
        if (GsensorFailed(GSENSOR_IOCTL_READ_REG, results[i])) {
            fprintf(p->out, "registers    read 0x%02X result %d: FAILED\n", kAozRegLow + i,
                    results[i]);
            Fail(p, "a register read fails: zcald cannot program the trim");
            return false;
        }
    }
    fprintf(p->out,
            "registers    access step result %d; 0x23=0x%02X 0x24=0x%02X 0x25=0x%02X "
            "0x26=0x%02X\n",
            r, regs[0], regs[1], regs[2], regs[3]);
    // With 0x25=0xE0 and 0x26=0x01, AGZ is 15, so one step is (1 + 15/32)/16 = 0.091797 g.
    int agz = GsensorAgzField(regs[2], regs[3]);
    fprintf(p->out, "trim         AOZ field %d, AGZ field %d: one trim step = %.6f g\n",
            GsensorAozField(regs[0], regs[1]), agz, GsensorTrimStepG(agz));
    return true;
}

void SampleSecond(Probe *p) {
    double sum[3] = {}, sumsq[3] = {};
    int got = 0, failed = 0;
    struct timeval start, now;
    PlatGettimeofday(&start);
    for (int i = 0; i < kProbeSamples; i++) {
        struct timeval c0, c1;
        PlatGettimeofday(&c0);
        GsensorStatusRecord st = {0, 0};
        AccDataRecord raw = {0, 0, 0};
        // A cycle counts as sampled only if status succeeds, bit 1 is set and the raw read
        // succeeds. Because of short-circuiting, no raw read is made when status fails or no
        // sample is ready.
        if (!GsensorFailed(GSENSOR_IOCTL_GET_STATUS,
                           PlatIoctl(p->fd, GSENSOR_IOCTL_GET_STATUS, &st)) &&
            (st.word & 2) &&
            !GsensorFailed(GSENSOR_IOCTL_GET_RAW_DATA,
                           PlatIoctl(p->fd, GSENSOR_IOCTL_GET_RAW_DATA, &raw))) {
            AccSample g = DaemonSampleFromRaw(raw);
            double v[3] = {g.x, g.y, g.z};
            for (int a = 0; a < 3; a++) {
                sum[a] += v[a];
                sumsq[a] += v[a] * v[a];
            }
            got++;
        } else {
            failed++;
        }
        PlatGettimeofday(&c1);
        // Only the time spent inside this cycle, from c0 to c1, is handed to the daemon's pacing,
        // and the probe sleeps only for a positive result.
        int32_t sleep_us = DaemonPacingSleepUs(c0, c1);
        if (sleep_us > 0) {
            PlatUsleep(static_cast<uint32_t>(sleep_us));
        }
    }
    PlatGettimeofday(&now);
    // Covers the whole loop, sleeps included, so the rate printed is sampled cycles per elapsed
    // second.
    double secs = (now.tv_sec - start.tv_sec) + (now.tv_usec - start.tv_usec) / 1e6;
    fprintf(p->out, "samples      %d of %d cycles sampled in %.3f s (%.1f Hz)", got, kProbeSamples,
            secs, secs > 0 ? got / secs : 0.0);
    if (got > 0) {
        static const char axis[3] = {'x', 'y', 'z'};
        for (int a = 0; a < 3; a++) {
            double mean = sum[a] / got;
            // Variance is computed as E[x²] - mean², which rounding can push slightly below 0,
            // hence the var > 0 guard before sqrt.
            double var = sumsq[a] / got - mean * mean;
            fprintf(p->out, "; %c mean %+.4f g sd %.4f g", axis[a], mean,
                    var > 0 ? sqrt(var) : 0.0);
        }
    }
    fputc('\n', p->out);
    if (failed > 0) {
        Fail(p, "not every cycle of the second sampled");
    }
}

// Never calls Fail: a missing, empty or mismatched AOZ file is reported but does not change the
// result. regs is null when the registers were not read.
void ReportFile(Probe *p, const uint8_t *regs) {
    int fd = PlatOpen(AOZ_FILE_PATH, O_RDONLY, 0);
    if (fd < 0) {
        fprintf(p->out, "AOZ file     %s: none (%s): zcald starts from the chip's own trim\n",
                AOZ_FILE_PATH, strerror(errno));
        return;
    }
    // Zeroed and one byte longer than the read limit, so the text is terminated for sscanf
    // whatever was read.
    char text[kAozFileReadMax + 1] = {};
    ssize_t n = PlatRead(fd, text, kAozFileReadMax);
    PlatClose(fd);
    if (n <= 0) {
        fprintf(p->out, "AOZ file     %s: empty or unreadable: zcald ignores it\n", AOZ_FILE_PATH);
        return;
    }
    float t = 0.0f, low = 0.0f, high = 0.0f;
    // parsed reports how many of the three numbers were found; values that are missing stay 0.
    int parsed = sscanf(text, "%f %f %f", &t, &low, &high);
    // The text is cut at its first line end only after parsing, so the report quotes just the
    // first line.
    text[strcspn(text, "\r\n")] = '\0';
    unsigned lo = static_cast<unsigned>(AozByteFromFile(low));
    unsigned hi = static_cast<unsigned>(AozByteFromFile(high));
    fprintf(p->out,
            "AOZ file     %s: \"%s\" (%d of 3 values): %.3f C, 0x23=0x%02X 0x24=0x%02X, "
            "field %d",
            AOZ_FILE_PATH, text, parsed, static_cast<double>(t), lo, hi, GsensorAozField(lo, hi));
    if (!regs) {
        fputs("; fit unknown (registers unread)\n", p->out);
    } else if ((regs[0] & kAozLowKeepMask) == (lo & kAozLowKeepMask) &&
               (regs[1] & kAozHighKeepMask) == (hi & kAozHighKeepMask)) {
        fprintf(p->out, "; fits the chip (the chip holds field %d)\n",
                GsensorAozField(regs[0], regs[1]));
    } else {
        fputs("; does NOT fit the chip (other settings differ): zcald deletes it\n", p->out);
    }
}

}  // namespace

int ProbeRun(FILE *out) {
    Probe p = {out, -1, "", true};
    fprintf(out,
            "zcal-probe: %s; reads only: the one write is 0xA7 to register 0x0E, the access "
            "value every register read needs\n",
            GSENSOR_DEVICE_PATH);
    // Opened read-write because the access step writes register 0x0E.
    p.fd = PlatOpen(GSENSOR_DEVICE_PATH, O_RDWR, 0);
    if (p.fd < 0) {
        fprintf(out, "open         O_RDWR: result %d (%s)\n", p.fd, strerror(errno));
        Fail(&p, "cannot open " GSENSOR_DEVICE_PATH ": zcald exits at start-up");
        // The file is still reported without a device, but with no registers, so its fit is shown
        // as unknown.
        ReportFile(&p, nullptr);
    } else {
        fprintf(out, "open         O_RDWR: descriptor %d\n", p.fd);
        // When identification fails, every later read is skipped, but the descriptor is still
        // closed below.
        if (Identify(&p)) {
            int layout = -1;
            ReadOnce(&p, &layout);
            uint8_t regs[4];
            bool have_regs = ReadTrim(&p, regs);
            SampleSecond(&p);
            ReportFile(&p, have_regs ? regs : nullptr);
        }
        PlatClose(p.fd);
    }
    if (p.ok) {
        fputs("result       OK: the driver answers as zcald needs\n", out);
        return 0;
    }
    fprintf(out, "result       FAIL: %s\n", p.reasons);
    return 1;
}
