/*
 * Runs the sampling daemon. DaemonStart opens the gsensor device and keeps it in the DaemonLoop
 * record only when the chip-info bytes begin with the expected ID. DaemonCycle then polls it,
 * paced to 20 ms. When a cycle's status word has its value-2 bit set, the cycle reads raw data and
 * temperature and passes a nonzero sample to the calibration engine. A settled offset (code 2)
 * goes to AccAozHandle, and z_out is written back as counts. The engine restarts on the first
 * sample when StartSensor returns 1, on a status change between samples, and after each successful
 * programming.
 */
#include "daemon/daemon.h"

#include <fcntl.h>
#include <string.h>
#include <sys/time.h>

#include "aoz/aoz.h"
#include "platform/log_texts.h"
#include "platform/platform.h"

#include <float.h>

// Float expressions must be evaluated in float: the written-back value comes
// from single-precision arithmetic, on every target alike.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must not use excess precision");

void DaemonResetForNewProcess(void) {
    AccCaliResetForNewProcess();
    AccAozResetForNewProcess();
}

float DaemonTemperature(int32_t tmpr_raw) {
    // Two's complement to excess-128, then 25 C + 0.586 C per count, in double.
    int32_t v = tmpr_raw <= 127 ? tmpr_raw + 128 : tmpr_raw - 128;
    double s = static_cast<double>(static_cast<float>(v)) - 128.0;
    double t = s * 0.586;
    return static_cast<float>(25.0 + t);
}

AccSample DaemonSampleFromRaw(const AccDataRecord &raw) {
    AccSample s;
    s.x = static_cast<float>(raw.x) / kCountsPerG;
    s.y = static_cast<float>(raw.y) / kCountsPerG;
    s.z = static_cast<float>(raw.z) / kCountsPerG;
    return s;
}

int32_t DaemonZToCounts(float z_out) {
    // For z_out = 0.5 the product is 4903.5, which the cast truncates to 4903; -0.5 gives -4903.
    float counts = z_out * kCountsPerG;
    // Only NaN compares unequal to itself, and casting it to int32 would be undefined.
    if (counts != counts) {
        return 0;
    }
    // 2^31 is exact in float; anything at or beyond it saturates.
    if (counts >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (counts <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(counts);
}

int32_t DaemonPacingSleepUs(const struct timeval &start, const struct timeval &end) {
    // Only a real elapsed time of 1..19999 us sleeps, so any second difference
    // other than 0 or 1 decides the matter without arithmetic that could overflow.
    int64_t ds;
    if (__builtin_sub_overflow(static_cast<int64_t>(end.tv_sec), static_cast<int64_t>(start.tv_sec),
                               &ds) ||
        ds < -2 || ds > 2) {
        return 0;
    }
    // For start 10.990000 and end 11.005000, ds = 1 and elapsed = 15000, so the cycle sleeps 5000
    // us. A backward clock step gives elapsed <= 0 and no sleep.
    int64_t elapsed =
        ds * 1000000 + (static_cast<int64_t>(end.tv_usec) - static_cast<int64_t>(start.tv_usec));
    if (elapsed >= 1 && elapsed <= kPollPeriodUs - 1) {
        return static_cast<int32_t>(kPollPeriodUs - elapsed);
    }
    return 0;
}

int DaemonStart(DaemonLoop *loop) {
    // Zeroing the record clears the report, prev_status and tmpr_raw, so DaemonTemperature sees 0
    // (25 C) until a temperature read succeeds.
    memset(loop, 0, sizeof *loop);
    loop->fd = -1;
    loop->first_sample = 1;

    int fd = PlatOpen(GSENSOR_DEVICE_PATH, O_RDWR, 0);
    if (fd < 0) {
        PlatLog(ZCAL_LOG_OPEN_FAILED, fd);
        return -1;
    }

    char chip_info[kGsensorChipInfoSize];
    memset(chip_info, 0, sizeof chip_info);
    if (GsensorFailed(GSENSOR_IOCTL_READ_CHIP_INFO,
                      PlatIoctl(fd, GSENSOR_IOCTL_READ_CHIP_INFO, chip_info))) {
        PlatLog(ZCAL_LOG_CHIP_INFO_FAILED);
        PlatClose(fd);
        return -1;
    }
    if (strncmp(chip_info, GSENSOR_CHIP_ID, kGsensorChipIdLength) != 0) {
        PlatLog(ZCAL_LOG_NOT_KQB218T);
        PlatClose(fd);
        return -1;
    }
    PlatLog(ZCAL_LOG_IS_KQB218T);
    // The descriptor is stored only after the ID check, so on every failure path loop->fd stays
    // -1.
    loop->fd = fd;
    loop->prev_status = 0;
    return 0;
}

void DaemonCycle(DaemonLoop *loop) {
    DaemonCycleReport &rep = loop->report;
    memset(&rep, 0, sizeof rep);

    struct timeval start = {0, 0};
    PlatGettimeofday(&start);

    GsensorStatusRecord st = {0, 0};
    int status = 0;
    // A failed status read leaves status 0, so the cycle samples nothing but still paces and
    // records 0 as prev_status. The next valid sample then differs from it and restarts the
    // engine, unless it is the first sample.
    if (!GsensorFailed(GSENSOR_IOCTL_GET_STATUS,
                       PlatIoctl(loop->fd, GSENSOR_IOCTL_GET_STATUS, &st))) {
        status = st.word;
    }
    rep.status = status;

    if (status & 2) {
        if (GsensorFailed(GSENSOR_IOCTL_GET_RAW_DATA,
                          PlatIoctl(loop->fd, GSENSOR_IOCTL_GET_RAW_DATA, &loop->raw))) {
            PlatLog(ZCAL_LOG_RAW_DATA_FAILED);
            rep.raw_failed = 1;
            rep.slept_us = kRawReadBackoffUs;
            PlatUsleep(kRawReadBackoffUs);
            return;  // no pacing, prev_status unchanged
        }

        GsensorTemperatureRecord t = {0};
        // On failure tmpr_raw keeps the last good reading, so AccAozHandle may be given an older
        // temperature.
        if (GsensorFailed(GSENSOR_IOCTL_GET_TEMPERATURE,
                          PlatIoctl(loop->fd, GSENSOR_IOCTL_GET_TEMPERATURE, &t))) {
            PlatLog(ZCAL_LOG_TEMPERATURE_FAILED);
        } else {
            loop->tmpr_raw = t.reading;
        }

        const AccDataRecord &raw = loop->raw;
        // An all-zero record counts as no sample: no engine call and no write-back, though
        // prev_status is still updated below.
        if (raw.x != 0 || raw.y != 0 || raw.z != 0) {
            loop->sample = DaemonSampleFromRaw(raw);

            if (loop->first_sample == 1) {
                loop->first_sample = 0;
                // StartSensor runs once per process, on the first nonzero sample, and that sample
                // skips the status-change check.
                if (StartSensor(loop->fd) == 1) {
                    AccCaliRestart();
                }
            } else if (status != loop->prev_status) {
                AccCaliRestart();
            }

            int32_t code = AccCaliUpdate(&loop->sample, &loop->result);
            rep.sampled = 1;
            rep.code = code;
            if (code == 2) {
                float tmpr = DaemonTemperature(loop->tmpr_raw);
                rep.aoz_called = 1;
                rep.aoz_result = AccAozHandle(tmpr, loop->result.settled_offset);
                // Only a result of 1 restarts the engine; a refusal (0) or a failure leaves it
                // running.
                if (rep.aoz_result == 1) {
                    AccCaliRestart();
                }
            }

            // Only z carries the engine's output; x and y are written as 0 every cycle.
            loop->write_rec.x = 0;
            loop->write_rec.y = 0;
            loop->write_rec.z = DaemonZToCounts(loop->result.z_out);
            rep.wrote = 1;
            rep.written_z = loop->write_rec.z;
            if (GsensorFailed(GSENSOR_IOCTL_SET_DATA,
                              PlatIoctl(loop->fd, GSENSOR_IOCTL_SET_DATA, &loop->write_rec))) {
                PlatLog(ZCAL_LOG_SET_DATA_FAILED);
            }
        }
    }

    struct timeval end = {0, 0};
    PlatGettimeofday(&end);
    int32_t sleep_us = DaemonPacingSleepUs(start, end);
    if (sleep_us > 0) {
        rep.slept_us = sleep_us;
        PlatUsleep(static_cast<uint32_t>(sleep_us));
    }
    loop->prev_status = status;
}

namespace {

// zcald's loop record; harnesses keep loops of their own.
DaemonLoop g_daemon_loop;

}  // namespace

int DaemonMain(void) {
    if (DaemonStart(&g_daemon_loop) != 0) {
        return -1;
    }
    for (;;) {
        DaemonCycle(&g_daemon_loop);
    }
}
