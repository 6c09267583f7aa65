// The chip registers that the daemon touches: the access register and the Z
// trim fields, with the bit layout of those fields. The AOZ code programs them
// and the simulated chip implements them, both from these definitions.
#pragma once

#include <stdint.h>

// Register addresses of the access register and the Z trim fields.
enum : uint8_t {
    kAozRegAccess = 0x0E,
    kAozRegLow = 0x23,   // AOZ bits 5:0 in 7:2; bits 1:0 are other settings
    kAozRegHigh = 0x24,  // AOZ bits 8:6 in 2:0; bits 7:3 are other settings
    kAozRegGainLow = 0x25,
    kAozRegGainHigh = 0x26,
};
// Written to the access register before every run of trim register accesses.
enum : uint8_t { kAozAccessValue = 0xA7 };

// The bits of 0x23 and 0x24 that hold other chip settings: a programming
// writes them back as it read them.
enum : uint8_t {
    kAozLowKeepMask = 0x03,
    kAozHighKeepMask = 0xF8,
};

// Layout codes 0..7 are the mountings a driver can report. Layouts 4..7 turn
// the chip over in the device, which reverses the direction in which a Z
// correction moves the trim: sensor_dir -1 (+1 otherwise).
constexpr bool GsensorLayoutKnown(int32_t layout) {
    return static_cast<uint32_t>(layout) <= 7u;
}
constexpr int32_t GsensorSensorDir(int32_t layout) {
    return static_cast<uint32_t>(layout) - 4u <= 3u ? -1 : 1;
}

// One unit of the AOZ field moves the chip's Z by (1 + AGZ/32)/16 g.
constexpr double GsensorTrimStepG(int32_t agz) {
    return (1.0 + agz / 32.0) / 16.0;
}

// AOZ field, 9-bit two's complement (-256..255), from registers 0x23 and 0x24.
constexpr int32_t GsensorAozField(uint8_t reg23, uint8_t reg24) {
    int32_t raw = ((reg24 & 0x07) << 6) | (reg23 >> 2);
    return raw <= 255 ? raw : raw - 512;
}

// AGZ field, 5-bit two's complement (-16..15), from registers 0x25 and 0x26.
constexpr int32_t GsensorAgzField(uint8_t reg25, uint8_t reg26) {
    int32_t raw = ((reg26 & 0x03) << 3) | (reg25 >> 5);
    return raw <= 15 ? raw : raw - 32;
}

// Register 0x23 holding the low six bits of the 9-bit pattern |code|, its
// other settings taken from |reg23|.
constexpr int32_t GsensorAozLowByte(uint32_t code, uint8_t reg23) {
    return static_cast<int32_t>((code << 2) & 0xFFu) | (reg23 & kAozLowKeepMask);
}

// Register 0x24 holding the high three bits of |code|, its other settings
// taken from |reg24|.
constexpr int32_t GsensorAozHighByte(uint32_t code, uint8_t reg24) {
    return static_cast<int32_t>((code >> 6) & 0x07u) | (reg24 & kAozHighKeepMask);
}

static_assert(GsensorAozField(0xFC, 0x03) == 255 && GsensorAozField(0x00, 0x04) == -256,
              "AOZ field limits");
static_assert(GsensorAgzField(0xE0, 0x01) == 15 && GsensorAgzField(0x00, 0x02) == -16,
              "AGZ field limits");
static_assert(GsensorAozLowByte(418, 0x9E) == 0x8A && GsensorAozHighByte(418, 0x56) == 0x56,
              "AOZ field 418 over registers 0x9E and 0x56");
static_assert(GsensorSensorDir(3) == 1 && GsensorSensorDir(4) == -1 && GsensorSensorDir(7) == -1 &&
                  GsensorSensorDir(8) == 1 && GsensorSensorDir(-1) == 1,
              "only layouts 4..7 reverse the correction");
static_assert(GsensorTrimStepG(0) == 0.0625 && GsensorTrimStepG(-16) == 0.03125,
              "one trim step is 1/16 g at AGZ 0");
