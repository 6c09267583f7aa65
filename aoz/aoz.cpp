// AOZ persistence and handling: the start-up restore from the AOZ file and the
// programming of settled offsets under the temperature rules.
#include "aoz/aoz.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "acccali/acccali.h"
#include "aoz/aoz_internal.h"
#include "gsensor/gsensor.h"
#include "platform/log_texts.h"
#include "platform/platform.h"

namespace {

constexpr AccAozState kAozProcessStart = {
    -1,    // aoz_fd
    -1,    // sensor_layout
    1,     // sensor_dir
    0.0f,  // preTmpr
    0,     // AOZ_low
    0,     // AOZ_high
    0,     // reg23
    0,     // reg24
    0,     // reg25
    0,     // reg26
    0,     // AOZ_initial
    0,     // AGZ_value
    0.0f,  // aoz_delta
    0,     // aoz_delta_code
    0,     // aoz_code
};

// The temperatures a line of the AOZ file may carry.
constexpr float kAozFileTmprMin = -40.0f;
constexpr float kAozFileTmprMax = 125.0f;

float AbsValue(float v) {
    return v < 0.0f ? -v : v;
}

// Makes the rename itself durable: until the folder is flushed, a power cut
// may bring back the line before. Returns false when that could not be done.
bool SyncAozDir(void) {
    int dfd = PlatOpen(AOZ_FILE_DIR, O_RDONLY | O_DIRECTORY, 0);
    if (dfd < 0) {
        return false;
    }
    bool synced = PlatFsync(dfd) == 0;
    PlatClose(dfd);
    return synced;
}

// Signals may interrupt a write now and then; a write that is interrupted
// this often in one save is not going to finish, and the loop must go on.
constexpr int kMaxInterruptedWrites = 256;

// Writes all |len| bytes, carrying on after short writes and after a write
// interrupted by a signal. A write that makes no progress fails.
bool WriteAll(int fd, const char *text, size_t len) {
    size_t done = 0;
    int interrupted = 0;
    while (done < len) {
        errno = 0;
        ssize_t n = PlatWrite(fd, text + done, len - done);
        if (n < 0 && errno == EINTR && interrupted < kMaxInterruptedWrites) {
            interrupted++;
            continue;
        }
        if (n <= 0 || static_cast<size_t>(n) > len - done) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Names a failed step of the save, so that the log does not read as if the
// new line had reached the file.
void LogSaveFailure(const char *step, const char *path) {
    PlatLog(ZCAL_LOG_SAVE_STEP_FAILED, "SaveAOZData", step, path);
}

}  // namespace

namespace {

// Constant-initialised: valid before any other start-up code runs.
AccAozState g_acc_aoz = kAozProcessStart;

}  // namespace

AccAozState &AccAozInstance(void) {
    return g_acc_aoz;
}

void AccAozResetForNewProcess(void) {
    g_acc_aoz = kAozProcessStart;
}

int32_t AozByteFromFile(float value) {
    // Below 1 (negative included) and NaN truncate to 0; beyond 32 bits the
    // conversion saturates, as the ARM conversion instruction does.
    if (!(value >= 1.0f)) {
        return 0;
    }
    if (value >= 4294967296.0f) {
        return 0xFF;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFu);
}

int32_t LoadAOZData(void) {
    AccAozState &s = g_acc_aoz;
    int fd = PlatOpen(AOZ_FILE_PATH, O_RDONLY, 0);
    if (fd < 0) {
        PlatLog(ZCAL_LOG_FAIL_TO_OPEN, "LoadAOZData", AOZ_FILE_PATH);
        return -1;
    }

    // One byte more than is read, so the text is always terminated within it.
    char text[kAozFileReadMax + 1];
    memset(text, 0, sizeof text);
    ssize_t n = PlatRead(fd, text, kAozFileReadMax);
    if (n <= 0) {
        PlatLog(ZCAL_LOG_DATA_NUMBER, "LoadAOZData");
        PlatClose(fd);
        return -1;
    }
    if (n > kAozFileReadMax) {
        n = kAozFileReadMax;
    }
    text[n] = '\0';

    // Whatever cannot be parsed stays 0; the count is deliberately not checked.
    float tmpr = 0.0f;
    float low = 0.0f;
    float high = 0.0f;
    int parsed = sscanf(text, "%f %f %f\r\n", &tmpr, &low, &high);
    (void)parsed;
    PlatClose(fd);

    s.preTmpr = tmpr;
    s.AOZ_high = AozByteFromFile(high);
    s.AOZ_low = AozByteFromFile(low);
    PlatLog(ZCAL_LOG_LOAD_SUCCEEDED);
    PlatLog(ZCAL_LOG_LOADED_VALUES, static_cast<double>(s.preTmpr), s.AOZ_low, s.AOZ_high);
    return 1;
}

int32_t SaveAOZData(float tmpr) {
    const AccAozState &s = g_acc_aoz;
    int32_t saved = -1;

    // The line goes to a temporary file that is flushed and then renamed over
    // the AOZ file: after a crash at any point the file holds either the old
    // line or the new one, never a mix of the two or a partial line.
    int fd = PlatOpen(AOZ_FILE_TMP_PATH, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        PlatLog(ZCAL_LOG_FAIL_TO_OPEN, "SaveAOZData", AOZ_FILE_TMP_PATH);
    } else {
        char text[50];
        memset(text, 0, sizeof text);
        int len = snprintf(text, sizeof text, "%f %f %f\r\n", static_cast<double>(tmpr),
                           static_cast<double>(s.AOZ_low), static_cast<double>(s.AOZ_high));
        const char *failed = nullptr;
        if (len <= 0 || len >= static_cast<int>(sizeof text) ||
            !WriteAll(fd, text, static_cast<size_t>(len))) {
            failed = "write";
        } else if (PlatFsync(fd) != 0) {
            failed = "fsync";
        }
        // close can report a deferred write error.
        if (PlatClose(fd) != 0 && failed == nullptr) {
            failed = "close";
        }
        if (failed == nullptr && PlatRename(AOZ_FILE_TMP_PATH, AOZ_FILE_PATH) != 0) {
            failed = "rename";
        }
        if (failed == nullptr) {
            // The new line is in place; only its survival of a power cut is in
            // doubt when the folder cannot be flushed, and the log says so.
            if (SyncAozDir()) {
                saved = 1;
            } else {
                LogSaveFailure("fsync", AOZ_FILE_DIR);
            }
        } else {
            LogSaveFailure(failed, AOZ_FILE_TMP_PATH);
            PlatRemove(AOZ_FILE_TMP_PATH);
        }
    }

    PlatLog(ZCAL_LOG_SAVED, static_cast<double>(tmpr), static_cast<double>(s.AOZ_low),
            static_cast<double>(s.AOZ_high));
    return saved;
}

int32_t StartSensor(int32_t fd) {
    AccAozState &s = g_acc_aoz;
    PlatLog(ZCAL_LOG_AOZ_BANNER);
    PlatLog(ZCAL_LOG_START_SENSOR);

    // A failed command may leave anything in its record: the layout keeps its
    // previous value then.
    GsensorLayoutRecord layout = {s.sensor_layout};
    if (GsensorFailed(GSENSOR_IOCTL_GET_LAYOUT, PlatIoctl(fd, GSENSOR_IOCTL_GET_LAYOUT, &layout))) {
        PlatLog(ZCAL_LOG_GET_LAYOUT_FAILED);
    } else {
        s.sensor_layout = layout.layout;
    }
    PlatLog(ZCAL_LOG_LAYOUT, s.sensor_layout);
    if (!GsensorLayoutKnown(s.sensor_layout)) {
        PlatLog(ZCAL_LOG_SENSOR_LAYOUT_FAILED);
        PlatLog(ZCAL_LOG_LAYOUT_FAIL);
    }

    SetDefaultFaceUp(1);
    PlatLog(ZCAL_LOG_DEFAULT_FACE_UP, 1);

    // Kept before anything can end start-up early, so AccAozHandle works anyway.
    s.aoz_fd = fd;

    if (LoadAOZData() != 1) {
        PlatLog(ZCAL_LOG_LOAD_FAILED);
        return -1;
    }
    // No chip reports a temperature outside -40..125 C, and a NaN or infinite
    // one would switch the temperature rule off for the next programming: such
    // a line does not fit, whatever the registers hold.
    if (!(s.preTmpr >= kAozFileTmprMin && s.preTmpr <= kAozFileTmprMax)) {
        s.preTmpr = kAozProcessStart.preTmpr;
        PlatRemove(AOZ_FILE_PATH);
        PlatLog(ZCAL_LOG_NO_MATCH);
        return -1;
    }

    // Only the bits that programming preserves are compared: they tell whether
    // the file was written for this chip's current settings.
    uint8_t cur23 = 0;
    uint8_t cur24 = 0;
    if (AozAccessStep(s.aoz_fd) != 1 ||
        AozReadReg(s.aoz_fd, kAozRegLow, ZCAL_LOG_READ_REG23_FAILED, &cur23) != 1 ||
        AozReadReg(s.aoz_fd, kAozRegHigh, ZCAL_LOG_READ_REG24_FAILED, &cur24) != 1) {
        // The file is kept: the chip could not be asked, not found different.
        PlatLog(ZCAL_LOG_NO_MATCH);
        return -1;
    }
    if ((cur23 & kAozLowKeepMask) != (s.AOZ_low & kAozLowKeepMask) ||
        (cur24 & kAozHighKeepMask) != (s.AOZ_high & kAozHighKeepMask)) {
        PlatRemove(AOZ_FILE_PATH);
        PlatLog(ZCAL_LOG_NO_MATCH);
        return -1;
    }

    if (WriteAOZReg(s.aoz_fd, cur23) != 1) {
        PlatLog(ZCAL_LOG_START_CANNOT_OPERATE);
        return -1;
    }
    return 1;
}

int32_t AccAozHandle(float tmpr, float offset) {
    AccAozState &s = g_acc_aoz;
    PlatLog(ZCAL_LOG_HANDLE_ENTER);

    // Written so that a NaN temperature is refused along with 0..50 outsiders.
    float d = tmpr - 25.0f;
    if (!(d >= -25.0f && d <= 25.0f)) {
        PlatLog(ZCAL_LOG_HANDLE_TEMPERATURE, static_cast<double>(tmpr));
        return -1;
    }

    // Never replace a programming by one made farther from 25 degrees.
    if (AbsValue(tmpr - 25.0f) > AbsValue(s.preTmpr - 25.0f)) {
        PlatLog(ZCAL_LOG_HANDLE_FARTHER, static_cast<double>(tmpr), static_cast<double>(s.preTmpr));
        return 0;
    }

    PlatLog(ZCAL_LOG_HANDLE_WRITE, static_cast<double>(offset), static_cast<double>(tmpr));

    // Without a known layout the direction of the correction is a guess, and a
    // wrong guess doubles the error at every programming. Ask once more.
    if (!GsensorLayoutKnown(s.sensor_layout)) {
        GsensorLayoutRecord layout = {s.sensor_layout};
        if (!GsensorFailed(GSENSOR_IOCTL_GET_LAYOUT,
                           PlatIoctl(s.aoz_fd, GSENSOR_IOCTL_GET_LAYOUT, &layout))) {
            s.sensor_layout = layout.layout;
        }
        if (!GsensorLayoutKnown(s.sensor_layout)) {
            PlatLog(ZCAL_LOG_HANDLE_LAYOUT_UNKNOWN, s.sensor_layout);
            return -1;
        }
    }

    // Layouts 4..7 reverse the sign of the correction.
    s.sensor_dir = GsensorSensorDir(s.sensor_layout);
    PlatLog(ZCAL_LOG_SENSOR_DIR, s.sensor_dir, s.sensor_layout);

    if (ReadAOZReg(s.aoz_fd) != 1) {
        PlatLog(ZCAL_LOG_HANDLE_CANNOT_OPERATE);
        return -1;
    }
    GetAOZLowHigh(offset);
    if (WriteAOZReg(s.aoz_fd, s.reg23) != 1) {
        PlatLog(ZCAL_LOG_HANDLE_CANNOT_OPERATE);
        return -1;
    }
    // Only a programming that happened raises the bar for the next one.
    s.preTmpr = tmpr;

    // The registers are programmed: that is the result, whatever the file does.
    SaveAOZData(tmpr);
    return 1;
}
