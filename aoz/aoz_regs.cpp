// AOZ register codec: reading and decoding the AOZ and AGZ trim fields, turning
// a Z offset in g into new contents for registers 0x23 and 0x24, and writing
// them back.
#include <float.h>
#include <string.h>

#include "aoz/aoz_internal.h"
#include "gsensor/gsensor.h"
#include "gsensor/registers.h"
#include "platform/log_texts.h"
#include "platform/platform.h"

// The conversion rounds to single precision at every step.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must not use excess precision");

namespace {

int32_t WriteReg(int32_t fd, uint8_t reg, uint8_t value) {
    RegRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.bytes[0] = reg;
    rec.bytes[1] = value;
    return PlatIoctl(fd, GSENSOR_IOCTL_WRITE_REG, &rec);
}

}  // namespace

int32_t AozTruncToInt32(float value) {
    if (value != value) {
        return 0;
    }
    // 2^31 is exact in float; anything at or beyond the limits saturates, as
    // the ARM conversion instruction does.
    if (value >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

int32_t AozAccessStep(int32_t fd) {
    int result = WriteReg(fd, kAozRegAccess, kAozAccessValue);
    if (GsensorFailed(GSENSOR_IOCTL_WRITE_REG, result)) {
        PlatLog(ZCAL_LOG_ACCESS_FAILED, result);
        return -1;
    }
    return 1;
}

int32_t AozReadReg(int32_t fd, uint8_t reg, const char *fail_fmt, uint8_t *value) {
    RegRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.bytes[0] = reg;
    int result = PlatIoctl(fd, GSENSOR_IOCTL_READ_REG, &rec);
    if (GsensorFailed(GSENSOR_IOCTL_READ_REG, result)) {
        PlatLog(fail_fmt, result);
        return -1;
    }
    *value = rec.bytes[0];
    return 1;
}

int32_t ReadAOZReg(int32_t fd) {
    AccAozState &s = AccAozInstance();
    if (AozAccessStep(fd) != 1) {
        return -1;
    }
    // Each byte is stored as soon as it is read; a later failure leaves the
    // earlier ones updated and the decoded fields as they were.
    if (AozReadReg(fd, kAozRegLow, ZCAL_LOG_READ_REG23_FAILED, &s.reg23) != 1 ||
        AozReadReg(fd, kAozRegHigh, ZCAL_LOG_READ_REG24_FAILED, &s.reg24) != 1 ||
        AozReadReg(fd, kAozRegGainLow, ZCAL_LOG_READ_REG25_FAILED, &s.reg25) != 1 ||
        AozReadReg(fd, kAozRegGainHigh, ZCAL_LOG_READ_REG26_FAILED, &s.reg26) != 1) {
        return -1;
    }

    s.AOZ_initial = GsensorAozField(s.reg23, s.reg24);
    s.AGZ_value = static_cast<int16_t>(GsensorAgzField(s.reg25, s.reg26));

    PlatLog(ZCAL_LOG_READ_AOZ, s.AOZ_initial, s.AGZ_value);
    return 1;
}

void GetAOZLowHigh(float offset) {
    AccAozState &s = AccAozInstance();

    // 1 + AGZ/32 is exact in double and in float for every AGZ value.
    float gain = static_cast<float>(1.0 + static_cast<double>(s.AGZ_value) * 0.03125);
    float delta = static_cast<float>(s.sensor_dir) * offset;
    delta = delta * 16.0f;
    delta = delta / gain;
    s.aoz_delta = delta;

    // Half away from zero, each step rounded to float.
    int32_t code = 0;
    if (delta > 0.0f) {
        float p = delta * 10.0f;
        float q = p + 5.0f;
        code = AozTruncToInt32(q / 10.0f);
    } else if (delta < 0.0f) {
        float p = delta * 10.0f;
        float q = p - 5.0f;
        code = AozTruncToInt32(q / 10.0f);
    }
    s.aoz_delta_code = static_cast<int16_t>(static_cast<uint16_t>(code & 0xFFFF));

    // The field saturates: letting it wrap would program the opposite extreme
    // of the trim. The full rounded value is used so that a code too large for
    // 16 bits cannot flip the direction either.
    int64_t field = static_cast<int64_t>(s.AOZ_initial) - static_cast<int64_t>(code);
    if (field > 255) {
        field = 255;
    } else if (field < -256) {
        field = -256;
    }
    s.aoz_code = static_cast<uint16_t>(field < 0 ? field + 512 : field);

    s.AOZ_low = GsensorAozLowByte(s.aoz_code, s.reg23);
    s.AOZ_high = GsensorAozHighByte(s.aoz_code, s.reg24);

    PlatLog(ZCAL_LOG_LOW_HIGH, s.AOZ_low, static_cast<unsigned>(s.AOZ_low), s.AOZ_high,
            static_cast<unsigned>(s.AOZ_high));
}

int32_t WriteAOZReg(int32_t fd, uint8_t prev_reg23) {
    AccAozState &s = AccAozInstance();
    if (AozAccessStep(fd) != 1) {
        return -1;
    }
    int result = WriteReg(fd, kAozRegLow, static_cast<uint8_t>(s.AOZ_low & 0xFF));
    if (GsensorFailed(GSENSOR_IOCTL_WRITE_REG, result)) {
        PlatLog(ZCAL_LOG_WRITE_REG23_FAILED, result);
        return -1;
    }
    result = WriteReg(fd, kAozRegHigh, static_cast<uint8_t>(s.AOZ_high & 0xFF));
    if (GsensorFailed(GSENSOR_IOCTL_WRITE_REG, result)) {
        PlatLog(ZCAL_LOG_WRITE_REG24_FAILED, result);
        // 0x23 alone holds the new low bits now: the field would be neither
        // the old trim nor the new one (several g off). Put 0x23 back.
        result = WriteReg(fd, kAozRegAccess, kAozAccessValue);
        if (!GsensorFailed(GSENSOR_IOCTL_WRITE_REG, result)) {
            result = WriteReg(fd, kAozRegLow, prev_reg23);
        }
        if (GsensorFailed(GSENSOR_IOCTL_WRITE_REG, result)) {
            PlatLog(ZCAL_LOG_ROLLBACK_FAILED, result);
        } else {
            PlatLog(ZCAL_LOG_ROLLED_BACK, static_cast<unsigned>(prev_reg23));
        }
        return -1;
    }
    PlatLog(ZCAL_LOG_WROTE_AOZ, static_cast<unsigned>(s.AOZ_low),
            static_cast<unsigned>(s.AOZ_high));
    return 1;
}
