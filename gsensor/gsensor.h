// The gsensor kernel driver as the daemon sees it: the device node, the eight
// ioctl commands, the records they carry and how each command's result is judged.
// The daemon, the AOZ code and the simulated chip all build on this one header;
// the chip's registers are in gsensor/registers.h.
#pragma once

#include <stdint.h>

#define GSENSOR_DEVICE_PATH "/dev/gsensor"

// Linux ioctl encoding: direction in bits 31-30, record size in 29-16, type in
// 15-8, command number in 7-0. Every gsensor command has type 0x85.
enum : uint32_t {
    kGsensorIocWrite = 1u,  // the driver takes the record
    kGsensorIocRead = 2u,   // the driver fills the record
    kGsensorIocType = 0x85u,
};

constexpr uint32_t GsensorIoc(uint32_t dir, uint32_t size, uint32_t nr) {
    return (dir << 30) | ((size & 0x3FFFu) << 16) | (kGsensorIocType << 8) | (nr & 0xFFu);
}

constexpr uint32_t GSENSOR_IOCTL_READ_CHIP_INFO = GsensorIoc(kGsensorIocRead, 4, 0x02);
constexpr uint32_t GSENSOR_IOCTL_GET_STATUS = GsensorIoc(kGsensorIocRead, 4, 0x11);
constexpr uint32_t GSENSOR_IOCTL_GET_RAW_DATA = GsensorIoc(kGsensorIocRead, 12, 0x12);
constexpr uint32_t GSENSOR_IOCTL_SET_DATA = GsensorIoc(kGsensorIocWrite, 12, 0x13);
constexpr uint32_t GSENSOR_IOCTL_GET_TEMPERATURE = GsensorIoc(kGsensorIocRead, 4, 0x14);
constexpr uint32_t GSENSOR_IOCTL_READ_REG = GsensorIoc(kGsensorIocRead, 4, 0x19);
constexpr uint32_t GSENSOR_IOCTL_WRITE_REG = GsensorIoc(kGsensorIocWrite, 4, 0x1A);
constexpr uint32_t GSENSOR_IOCTL_GET_LAYOUT = GsensorIoc(kGsensorIocRead, 4, 0x21);

// The driver ABI is fixed: these are the codes the kernel side was built with.
static_assert(GSENSOR_IOCTL_READ_CHIP_INFO == 0x80048502u, "READ_CHIP_INFO code");
static_assert(GSENSOR_IOCTL_GET_STATUS == 0x80048511u, "GET_STATUS code");
static_assert(GSENSOR_IOCTL_GET_RAW_DATA == 0x800C8512u, "GET_RAW_DATA code");
static_assert(GSENSOR_IOCTL_SET_DATA == 0x400C8513u, "SET_DATA code");
static_assert(GSENSOR_IOCTL_GET_TEMPERATURE == 0x80048514u, "GET_TEMPERATURE code");
static_assert(GSENSOR_IOCTL_READ_REG == 0x80048519u, "READ_REG code");
static_assert(GSENSOR_IOCTL_WRITE_REG == 0x4004851Au, "WRITE_REG code");
static_assert(GSENSOR_IOCTL_GET_LAYOUT == 0x80048521u, "GET_LAYOUT code");

// The driver's scale: raw counts per g.
enum { kGsensorCountsPerG = 9807 };

// Raw acceleration, x, y, z in counts (kGsensorCountsPerG counts = 1 g).
// GET_RAW_DATA fills it; SET_DATA sends {0, 0, corrected z}.
struct AccDataRecord {
    int32_t x;
    int32_t y;
    int32_t z;
};
static_assert(sizeof(AccDataRecord) == 12, "AccDataRecord is three int32");

// One chip register per call. WRITE_REG: byte 0 address, byte 1 value.
// READ_REG: byte 0 carries the address in and the value out.
struct RegRecord {
    uint8_t bytes[4];
};
static_assert(sizeof(RegRecord) == 4, "RegRecord is 4 bytes");

// GET_STATUS: the status word is the signed low half of a 32-bit value, i.e.
// the first two bytes on a little-endian processor.
struct GsensorStatusRecord {
    int16_t word;
    int16_t unused;
};
static_assert(sizeof(GsensorStatusRecord) == 4, "status record is 4 bytes");

// GET_TEMPERATURE: an 8-bit two's-complement reading, as 0..255 or sign-extended.
struct GsensorTemperatureRecord {
    int32_t reading;
};
static_assert(sizeof(GsensorTemperatureRecord) == 4, "temperature record is 4 bytes");

// GET_LAYOUT: the mounting layout code, 0..7 when valid.
struct GsensorLayoutRecord {
    int32_t layout;
};
static_assert(sizeof(GsensorLayoutRecord) == 4, "layout record is 4 bytes");

// READ_CHIP_INFO writes the identification text into a zeroed 20-byte buffer;
// the command's size field (4) does not describe it.
enum { kGsensorChipInfoSize = 20 };
#define GSENSOR_CHIP_ID "KQB218T Chip"
enum { kGsensorChipIdLength = 12 };

constexpr bool GsensorIsPerCycleRead(uint32_t cmd) {
    return cmd == GSENSOR_IOCTL_GET_STATUS || cmd == GSENSOR_IOCTL_GET_RAW_DATA ||
           cmd == GSENSOR_IOCTL_GET_TEMPERATURE;
}

// The three per-cycle reads fail on any non-zero result, every other command
// only on a negative one. errno is never consulted.
constexpr bool GsensorFailed(uint32_t cmd, int result) {
    return GsensorIsPerCycleRead(cmd) ? result != 0 : result < 0;
}
