// The gsensor kernel driver as the daemon sees it: the device node, the eight
// ioctl commands, the records they carry and how each command's result is judged.
// The daemon, the AOZ code and the simulated chip all build on this one header;
// the chip's registers are in gsensor/registers.h.
#pragma once

#include <stddef.h>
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
static_assert(offsetof(AccDataRecord, x) == 0 && offsetof(AccDataRecord, y) == 4 &&
                  offsetof(AccDataRecord, z) == 8,
              "AccDataRecord offsets");

// One chip register per call. WRITE_REG: byte 0 address, byte 1 value.
// READ_REG: byte 0 carries the address in and the value out.
struct RegRecord {
    uint8_t bytes[4];
};
static_assert(sizeof(RegRecord) == 4 && offsetof(RegRecord, bytes) == 0, "RegRecord is 4 bytes");

// GET_STATUS: the status word is the signed low half of a 32-bit value, i.e.
// the first two bytes on a little-endian processor.
struct GsensorStatusRecord {
    int16_t word;
    int16_t unused;
};
static_assert(sizeof(GsensorStatusRecord) == 4 && offsetof(GsensorStatusRecord, word) == 0 &&
                  offsetof(GsensorStatusRecord, unused) == 2,
              "status record is 4 bytes, the word first");

// GET_TEMPERATURE: an 8-bit two's-complement reading, as 0..255 or sign-extended.
struct GsensorTemperatureRecord {
    int32_t reading;
};
static_assert(sizeof(GsensorTemperatureRecord) == 4 &&
                  offsetof(GsensorTemperatureRecord, reading) == 0,
              "temperature record is 4 bytes");

// GET_LAYOUT: the mounting layout code, 0..7 when valid.
struct GsensorLayoutRecord {
    int32_t layout;
};
static_assert(sizeof(GsensorLayoutRecord) == 4 && offsetof(GsensorLayoutRecord, layout) == 0,
              "layout record is 4 bytes");

// READ_CHIP_INFO writes the identification text into a zeroed 20-byte buffer;
// the command's size field (4) does not describe it.
enum { kGsensorChipInfoSize = 20 };
#define GSENSOR_CHIP_ID "KQB218T Chip"
enum { kGsensorChipIdLength = 12 };

// A 32-bit process on a 64-bit kernel reaches the driver through its
// compat_ioctl entry with the same codes and the same bytes: no record holds a
// pointer, a long or padding whose place depends on the ABI. These hold in
// every build (x86-64, armhf, arm64), and each record fills its code's size
// field exactly, so the kernel moves the same bytes for either ABI.
constexpr uint32_t GsensorIocSize(uint32_t cmd) {
    return (cmd >> 16) & 0x3FFFu;
}
static_assert(GsensorIocSize(GSENSOR_IOCTL_GET_STATUS) == sizeof(GsensorStatusRecord),
              "status size");
static_assert(GsensorIocSize(GSENSOR_IOCTL_GET_RAW_DATA) == sizeof(AccDataRecord), "raw size");
static_assert(GsensorIocSize(GSENSOR_IOCTL_SET_DATA) == sizeof(AccDataRecord), "set size");
static_assert(GsensorIocSize(GSENSOR_IOCTL_GET_TEMPERATURE) == sizeof(GsensorTemperatureRecord),
              "temperature size");
static_assert(GsensorIocSize(GSENSOR_IOCTL_READ_REG) == sizeof(RegRecord), "read reg size");
static_assert(GsensorIocSize(GSENSOR_IOCTL_WRITE_REG) == sizeof(RegRecord), "write reg size");
static_assert(GsensorIocSize(GSENSOR_IOCTL_GET_LAYOUT) == sizeof(GsensorLayoutRecord),
              "layout size");
static_assert(GsensorIocSize(GSENSOR_IOCTL_READ_CHIP_INFO) == 4 && kGsensorChipInfoSize == 20,
              "the identification buffer is larger than its code says");

constexpr bool GsensorIsPerCycleRead(uint32_t cmd) {
    return cmd == GSENSOR_IOCTL_GET_STATUS || cmd == GSENSOR_IOCTL_GET_RAW_DATA ||
           cmd == GSENSOR_IOCTL_GET_TEMPERATURE;
}

// The three per-cycle reads fail on any non-zero result, every other command
// only on a negative one. errno is never consulted.
constexpr bool GsensorFailed(uint32_t cmd, int result) {
    return GsensorIsPerCycleRead(cmd) ? result != 0 : result < 0;
}
