// Command codes and the per-command result rule of the gsensor driver ABI.
#include <gtest/gtest.h>

#include "gsensor/gsensor.h"

namespace {

// One row per command: the direction, payload size and number its code must carry, and whether a
// positive driver result counts as failure for it.
struct CodeCase {
    uint32_t code;
    uint32_t dir;
    uint32_t size;
    uint32_t nr;
    bool per_cycle_read;
};

const CodeCase kCommands[] = {
    {GSENSOR_IOCTL_READ_CHIP_INFO, 2, 4, 0x02, false},
    {GSENSOR_IOCTL_GET_STATUS, 2, 4, 0x11, true},
    {GSENSOR_IOCTL_GET_RAW_DATA, 2, 12, 0x12, true},
    {GSENSOR_IOCTL_SET_DATA, 1, 12, 0x13, false},
    {GSENSOR_IOCTL_GET_TEMPERATURE, 2, 4, 0x14, true},
    {GSENSOR_IOCTL_READ_REG, 2, 4, 0x19, false},
    {GSENSOR_IOCTL_WRITE_REG, 1, 4, 0x1A, false},
    {GSENSOR_IOCTL_GET_LAYOUT, 2, 4, 0x21, false},
};

TEST(DeviceCodes, FieldsDecodeToTheDriverAbi) {
    for (const CodeCase &c : kCommands) {
        SCOPED_TRACE(c.nr);
        // Codes use the ioctl layout: direction in the top 2 bits (2 read, 1 write), size in the
        // next 14, type 0x85 in bits 8 to 15 and the number in the low byte.
        EXPECT_EQ(c.code >> 30, c.dir);
        EXPECT_EQ((c.code >> 16) & 0x3FFF, c.size);
        EXPECT_EQ((c.code >> 8) & 0xFF, 0x85u);
        EXPECT_EQ(c.code & 0xFF, c.nr);
    }
    // Worked: 0x400C8513 is direction 1, size 0x00C = 12, type 0x85, number 0x13.
    EXPECT_EQ(GSENSOR_IOCTL_SET_DATA, 0x400C8513u);
    EXPECT_EQ(GSENSOR_IOCTL_GET_RAW_DATA, 0x800C8512u);
}

TEST(DeviceCodes, PositiveResultFailsOnlyThePerCycleReads) {
    for (const CodeCase &c : kCommands) {
        SCOPED_TRACE(c.nr);
        EXPECT_FALSE(GsensorFailed(c.code, 0));
        EXPECT_TRUE(GsensorFailed(c.code, -1));
        EXPECT_TRUE(GsensorFailed(c.code, INT32_MIN));
        // Zero always succeeds and negatives always fail; a positive result fails only status, raw
        // data and temperature, the reads made every cycle.
        EXPECT_EQ(GsensorFailed(c.code, 1), c.per_cycle_read);
        EXPECT_EQ(GsensorFailed(c.code, INT32_MAX), c.per_cycle_read);
    }
}

TEST(DeviceRecords, LayoutsMatchTheDriver) {
    EXPECT_EQ(sizeof(AccDataRecord), 12u);
    EXPECT_EQ(offsetof(AccDataRecord, x), 0u);
    EXPECT_EQ(offsetof(AccDataRecord, y), 4u);
    EXPECT_EQ(offsetof(AccDataRecord, z), 8u);
    // The status word is the low half of a 32-bit value written by the driver.
    int32_t from_driver = static_cast<int32_t>(0x7FFF0000u | 0xFFFEu);
    GsensorStatusRecord st;
    memcpy(&st, &from_driver, 4);
    EXPECT_EQ(st.word, -2);
}

}  // namespace
