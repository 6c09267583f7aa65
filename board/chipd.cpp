/*
 * Serves the driver's commands from a device model while recording what a client did through them.
 * ChipdOpen starts a session. ChipdCommand advances the scenario player to the command's time,
 * runs the model on one shared record, then logs the samples served in each session, the spacing
 * of status calls and the AOZ register traffic. From that traffic RegWritten tells a programming
 * from a restore. ChipdWriteRecords dumps them to files.
 */
#include "board/chipd.h"

#include <inttypes.h>
#include <stdarg.h>
#include <string.h>

#include "gsensor/gsensor.h"
#include "gsensor/registers.h"

namespace board {

namespace {

// Writes one line, prefixed with the server's name, to the console and flushes it at once; does
// nothing when no console is set.
void Say(const Chipd &d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Say(const Chipd &d, const char *fmt, ...) {
    if (!d.console) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    fputs("chipd: ", d.console);
    vfprintf(d.console, fmt, ap);
    fputc('\n', d.console);
    fflush(d.console);
    va_end(ap);
}

// Returns the current session's sample list, growing the list of sessions to match the count;
// needs at least one session opened, since index sessions - 1 is used.
std::vector<ServedSample> &Session(Chipd *d) {
    if (d->samples.size() < static_cast<size_t>(d->sessions)) {
        d->samples.resize(d->sessions);
    }
    return d->samples[d->sessions - 1];
}

void RegWritten(Chipd *d, uint8_t reg, uint8_t value, int result, int64_t now_us) {
    Say(*d, "reg 0x%02X <- 0x%02X result %d", reg, value, result);
    if (result < 0) {
        return;
    }
    if (reg == kAozRegAccess) {
        // ReadAOZReg reads 0x23 to 0x26; the access step after it opens the
        // write of 0x23 and 0x24. A restore reads only 0x23 and 0x24.
        d->programming = d->read_seq[2] && d->read_seq[3];
        if (d->programming) {
            d->pending = Programming();
            d->pending.session = d->sessions;
            memcpy(d->pending.read, d->read_val, sizeof d->pending.read);
            Say(*d, "programming start #%zu at %" PRId64 " us", d->programmings.size() + 1, now_us);
        }
        // Each access write starts a fresh read sequence, so only the reads since the last one
        // decide the next programming test.
        memset(d->read_seq, 0, sizeof d->read_seq);
        return;
    }
    if (reg == kAozRegLow) {
        d->pending.low = value;
        return;
    }
    // The high byte ends a programming or a restore; before any open there is no session to mark.
    if (reg != kAozRegHigh || d->sessions == 0) {
        return;
    }
    std::vector<ServedSample> &s = Session(d);
    if (d->programming) {
        // The engine restarts at its next call, with the next sample served.
        d->pending.high = value;
        // Index of the last sample served in this session, 0 when none was served.
        d->pending.sample = s.empty() ? 0 : s.size() - 1;
        d->programmings.push_back(d->pending);
        d->programming = false;
        d->restart_next = true;
    } else if (!s.empty()) {
        // A restore from the AOZ file: the engine restarts before the sample
        // that StartSensor ran on.
        s.back().restart = 1;
    }
}

}  // namespace

// Fills in the input and output byte counts the command's record needs; returns false for codes
// whose records the server does not copy.
bool ChipdBuffers(uint32_t code, IoctlBuffers *b) {
    switch (code) {
        case GSENSOR_IOCTL_READ_CHIP_INFO:
            *b = {0, kGsensorChipInfoSize};
            return true;
        case GSENSOR_IOCTL_GET_STATUS:
        case GSENSOR_IOCTL_GET_TEMPERATURE:
        case GSENSOR_IOCTL_GET_LAYOUT:
            *b = {0, 4};
            return true;
        case GSENSOR_IOCTL_GET_RAW_DATA:
            *b = {0, sizeof(AccDataRecord)};
            return true;
        case GSENSOR_IOCTL_SET_DATA:
            *b = {sizeof(AccDataRecord), 0};
            return true;
        case GSENSOR_IOCTL_READ_REG:
            *b = {sizeof(RegRecord), sizeof(RegRecord)};
            return true;
        case GSENSOR_IOCTL_WRITE_REG:
            *b = {sizeof(RegRecord), 0};
            return true;
        default:
            return false;
    }
}

bool ChipdLoad(Chipd *d, const char *scenario, std::string *error) {
    return device::PlayerLoad(&d->player, &d->dev, scenario, error);
}

void ChipdOpen(Chipd *d) {
    d->sessions++;
    d->last_status_us = -1;
    d->open_now++;
    d->restart_next = false;
    d->programming = false;
    memset(d->read_seq, 0, sizeof d->read_seq);
    Session(d);
    Say(*d, "open #%d (%d open)", d->sessions, d->open_now);
}

void ChipdRelease(Chipd *d) {
    d->open_now--;
    Say(*d, "release (%d open)", d->open_now);
}

int ChipdCommand(Chipd *d, uint32_t code, const void *in, void *out, int64_t now_us) {
    IoctlBuffers b;
    if (!ChipdBuffers(code, &b)) {
        // Unknown codes reach the model without a record and without advancing the scenario.
        return device::ChipIoctl(&d->dev.chip, code, nullptr);
    }
    device::PlayTo(&d->player, &d->dev, now_us);
    // The model works on one record; in and out share it as in the kernel.
    unsigned char rec[kGsensorChipInfoSize] = {};
    if (b.in) {
        memcpy(rec, in, b.in);
    }
    int result = device::ChipIoctl(&d->dev.chip, code, rec);
    if (b.out) {
        memcpy(out, rec, b.out);
    }
    switch (code) {
        case GSENSOR_IOCTL_GET_STATUS:
            d->status_calls++;
            // The first status call of a session only sets the baseline, since ChipdOpen resets it
            // to -1.
            if (d->last_status_us >= 0) {
                // Lateness beyond one cycle period: a call exactly one period after the last gives
                // 0. The bucket is the first whose bound is not exceeded, and the last bucket
                // takes everything beyond.
                int64_t over = now_us - d->last_status_us - kCyclePeriodUs;
                int bucket = 0;
                while (bucket < kOverrunBuckets - 1 && over > kOverrunBoundsUs[bucket]) {
                    bucket++;
                }
                d->overruns[bucket]++;
            }
            d->last_status_us = now_us;
            break;
        case GSENSOR_IOCTL_GET_RAW_DATA:
            if (result == 0 && d->sessions > 0) {
                AccDataRecord r;
                memcpy(&r, rec, sizeof r);
                // The restart mark set by a programming goes to exactly one sample, the next one
                // served.
                Session(d).push_back(ServedSample{r.x, r.y, r.z, d->restart_next ? 1 : 0});
                d->restart_next = false;
            }
            break;
        case GSENSOR_IOCTL_READ_REG: {
            // The address came in |in|; the value went out in rec[0].
            uint8_t reg = static_cast<const uint8_t *>(in)[0];
            // Only successful reads of the four registers from kAozRegLow are tracked, for the
            // programming test in RegWritten.
            if (result >= 0 && reg >= kAozRegLow && reg <= kAozRegLow + 3) {
                d->read_seq[reg - kAozRegLow] = true;
                d->read_val[reg - kAozRegLow] = rec[0];
            }
            break;
        }
        case GSENSOR_IOCTL_WRITE_REG: {
            const uint8_t *r = static_cast<const uint8_t *>(in);
            RegWritten(d, r[0], r[1], result, now_us);
            break;
        }
        default:
            break;
    }
    return result;
}

// Writes samples-N.csv for each session N from 1, then programmings.txt with the session, sample
// index, the four read bytes and the written low and high bytes; returns false at the first file
// that fails to open or close.
bool ChipdWriteRecords(const Chipd &d, const char *dir) {
    char path[512];
    for (size_t s = 0; s < d.samples.size(); s++) {
        snprintf(path, sizeof path, "%s/samples-%zu.csv", dir, s + 1);
        FILE *f = fopen(path, "w");
        if (!f) {
            return false;
        }
        fputs("x,y,z,restart\n", f);
        for (const ServedSample &x : d.samples[s]) {
            fprintf(f, "%d,%d,%d,%d\n", x.x, x.y, x.z, x.restart);
        }
        if (fclose(f) != 0) {
            return false;
        }
    }
    snprintf(path, sizeof path, "%s/programmings.txt", dir);
    FILE *f = fopen(path, "w");
    if (!f) {
        return false;
    }
    for (const Programming &p : d.programmings) {
        fprintf(f, "%d %zu 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X\n", p.session, p.sample,
                p.read[0], p.read[1], p.read[2], p.read[3], p.low, p.high);
    }
    return fclose(f) == 0;
}

}  // namespace board
