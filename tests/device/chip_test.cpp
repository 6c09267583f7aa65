// The chip model on its own: register fields, the access value, the trim's
// effect on Z, the temperature reading, raw counts and scripted faults.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "device/chip.h"

namespace device {
namespace {

// The register number and value go in the first two bytes of the record. A write to a locked trim
// register still returns 0, so the return code alone doesn't show whether the register changed.
int WriteReg(Chip *chip, uint8_t reg, uint8_t value) {
    RegRecord r = {{reg, value, 0, 0}};
    return ChipIoctl(chip, GSENSOR_IOCTL_WRITE_REG, &r);
}

// The value comes back in byte 0, the same byte that carried the register number, and it is copied
// out even when rc is nonzero.
int ReadReg(Chip *chip, uint8_t reg, uint8_t *value) {
    RegRecord r = {{reg, 0, 0, 0}};
    int rc = ChipIoctl(chip, GSENSOR_IOCTL_READ_REG, &r);
    *value = r.bytes[0];
    return rc;
}

// The cases fit a nine-bit AOZ with its low six bits in 0x23 bits 7:2 and its high three in 0x24
// bits 2:0, e.g. 0x9E, 0x56 gives 39 + 6 x 64 = 423, less 512 = -89. AGZ is five bits: 0x25 bits
// 7:5 low and 0x26 bits 1:0 high, e.g. 0xA0, 0x03 gives 5 + 24 = 29, less 32 = -3.
TEST(SimChipFields, DecodeTheNineBitAozAndFiveBitAgz) {
    struct Case {
        uint8_t r23, r24;
        int aoz;
    } aoz_cases[] = {
        {0x9E, 0x56, -89},   // the factory example: raw 423
        {0xFC, 0x03, 255},   // raw 255, the largest positive
        {0x00, 0x04, -256},  // raw 256, the most negative
        {0xFF, 0xFF, -1},    // other bits set around the field
        {0x03, 0xF8, 0},     // only the preserved bits
    };
    for (const Case &c : aoz_cases) {
        EXPECT_EQ(ChipAozFieldOf(c.r23, c.r24), c.aoz)
            << std::hex << int(c.r23) << " " << int(c.r24);
    }
    struct AgzCase {
        uint8_t r25, r26;
        int agz;
    } agz_cases[] = {
        {0xA0, 0x03, -3},
        {0xE0, 0x01, 15},
        {0x00, 0x02, -16},
        {0x1F, 0xFC, 0},
    };
    for (const AgzCase &c : agz_cases) {
        EXPECT_EQ(ChipAgzFieldOf(c.r25, c.r26), c.agz);
    }
}

TEST(SimChipFields, TemperatureReadingIsEightBitTwosComplement) {
    struct Case {
        double celsius;
        int32_t as_byte;
        int32_t sign_extended;
    } cases[] = {
        {25.0, 0, 0},          {25.586, 1, 1},    {24.414, 0xFF, -1},  {99.422, 127, 127},
        {-50.008, 0x80, -128}, {150.0, 127, 127}, {-90.0, 0x80, -128},  // beyond the range: clamped
        {25.29, 0, 0},         {25.30, 1, 1},                           // nearest count
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ChipTemperatureReading(c.celsius, false), c.as_byte) << c.celsius;
        EXPECT_EQ(ChipTemperatureReading(c.celsius, true), c.sign_extended) << c.celsius;
    }
}

TEST(SimChipRegisters, TrimRegistersNeedTheAccessValueFirst) {
    Chip chip;
    chip.power_on_regs[0x23] = 0x9E;
    chip.power_on_regs[0x24] = 0x56;
    ChipPowerOn(&chip);
    uint8_t v = 0xAA;
    // The locked read still returns success; only the value is withheld.
    EXPECT_EQ(ReadReg(&chip, 0x23, &v), 0);
    EXPECT_EQ(v, 0);  // locked: the value doesn't come out
    EXPECT_EQ(WriteReg(&chip, 0x23, 0x11), 0);
    EXPECT_EQ(chip.locked_writes, 1u);
    EXPECT_EQ(chip.regs[0x23], 0x9E);

    EXPECT_EQ(WriteReg(&chip, 0x0E, 0xA7), 0);
    EXPECT_EQ(ReadReg(&chip, 0x23, &v), 0);
    EXPECT_EQ(v, 0x9E);
    EXPECT_EQ(WriteReg(&chip, 0x23, 0x11), 0);
    EXPECT_EQ(chip.regs[0x23], 0x11);
    // The three entries are the locked write, the 0x0E access write and the applied write, so
    // index 1 is the access value.
    ASSERT_EQ(chip.reg_writes.size(), 3u);
    EXPECT_FALSE(chip.reg_writes[0].applied);
    EXPECT_TRUE(chip.reg_writes[2].applied);

    // Another access value locks again; a power cycle restores everything.
    WriteReg(&chip, 0x0E, 0x00);
    // Writing 0x00 to 0x0E relocked the chip, so this write is dropped and 0x24 keeps 0x56.
    WriteReg(&chip, 0x24, 0x00);
    EXPECT_EQ(chip.regs[0x24], 0x56);
    WriteReg(&chip, 0x0E, 0xA7);
    // Power-on clears the unlock and reloads the registers from power_on_regs, undoing the 0x11
    // written to 0x23.
    ChipPowerOn(&chip);
    EXPECT_FALSE(chip.unlocked);
    EXPECT_EQ(chip.regs[0x23], 0x9E);
}

// Programs the field the way the daemon does (new = old - round(dir x offset x
// 16 / gain), rounded half away from zero), through the register commands,
// keeping the other bits.
void ProgramOffset(Chip *chip, double offset, int dir) {
    // AGZ scales the step: field -3 gives 1 - 3/32 = 0.90625, the gain the other tests use.
    double gain = 1.0 + ChipAgzField(*chip) / 32.0;
    double delta = dir * offset * 16.0 / gain;
    // Rounds half away from zero: 4.8 gives 5, -4.5 gives -5, 3.2 gives 3.
    int code = static_cast<int>(delta >= 0 ? floor(delta + 0.5) : ceil(delta - 0.5));
    // The mask wraps the result into nine-bit two's complement, so -93 is stored as 419.
    int field = (ChipAozField(*chip) - code) & 0x1FF;
    WriteReg(chip, 0x0E, 0xA7);
    // Unlocks first, then writes 0x23 before 0x24; return codes are not checked. Bits 1:0 of 0x23
    // and 7:3 of 0x24 are kept from the current registers.
    WriteReg(chip, 0x23, static_cast<uint8_t>(((field << 2) & 0xFF) | (chip->regs[0x23] & 0x03)));
    WriteReg(chip, 0x24, static_cast<uint8_t>(((field >> 6) & 0x07) | (chip->regs[0x24] & 0xF8)));
}

TEST(SimChipTrim, ProgrammingTheOffsetCancelsTheBiasWithinHalfAStep) {
    const int32_t layouts[] = {0, 3, 4, 7};
    const uint8_t agz_regs[][2] = {{0x00, 0x00}, {0xA0, 0x03}, {0x00, 0x02}, {0xE0, 0x01}};
    const double biases[] = {0.3, -0.25, 0.02, -0.9};
    for (int32_t layout : layouts) {
        for (const auto &agz : agz_regs) {
            for (double bias : biases) {
                Chip chip;
                chip.layout = layout;
                chip.power_on_regs[0x23] = 0x9E;  // field -89, other bits 10
                chip.power_on_regs[0x24] = 0x56;
                chip.power_on_regs[0x25] = agz[0];
                chip.power_on_regs[0x26] = agz[1];
                ChipPowerOn(&chip);
                chip.phys.bias_g = bias;
                ASSERT_DOUBLE_EQ(ChipResidualG(chip), bias);
                ProgramOffset(&chip, bias, GsensorSensorDir(layout));
                double step = ChipTrimStepG(chip);
                // The 1e-12 allows for floating-point error when the residual lands on exactly
                // half a step.
                EXPECT_LE(fabs(ChipResidualG(chip)), step / 2 + 1e-12)
                    << "layout " << layout << " agz " << ChipAgzField(chip) << " bias " << bias;
                // 0x9E & 0x03 is 0x02 and 0x56 & 0xF8 is 0x50: the bits around the field must
                // survive programming.
                EXPECT_EQ(chip.regs[0x23] & 0x03, 0x02);
                EXPECT_EQ(chip.regs[0x24] & 0xF8, 0x50);
            }
        }
    }
}

TEST(SimChipTrim, OneFieldUnitMovesDeviceZByOneStepSignedByLayout) {
    for (int32_t layout = 0; layout <= 8; layout++) {
        Chip chip;
        chip.layout = layout;
        chip.power_on_regs[0x25] = 0xA0;  // AGZ -3
        chip.power_on_regs[0x26] = 0x03;
        ChipPowerOn(&chip);
        WriteReg(&chip, 0x0E, 0xA7);
        // The field starts at bit 2, so 1 << 2 is field +1 with 0x24 left at 0.
        WriteReg(&chip, 0x23, 1 << 2);  // field +1
        // Layouts 4 to 7 reverse the sign; 0 to 3 and 8 don't.
        int dir = layout >= 4 && layout <= 7 ? -1 : 1;
        EXPECT_DOUBLE_EQ(ChipTrimEffectG(chip), dir * 0.90625 / 16.0) << layout;
    }
}

TEST(SimChipTrim, EffectFollowsEveryInputWhateverWroteIt) {
    // The effect is kept between calls: registers set directly, a new layout
    // or a power-on field must each be seen at once.
    Chip chip;
    chip.power_on_regs[0x23] = 0x04;  // field +1
    ChipPowerOn(&chip);
    // The effect is measured from the power-on field (start_field), so the loaded +1 counts as no
    // trim.
    EXPECT_EQ(ChipTrimEffectG(chip), 0.0);
    chip.regs[0x23] = 0x0C;  // field +3
    // Field +3 against a start of +1 is two units of 1/16 g.
    EXPECT_EQ(ChipTrimEffectG(chip), 2 / 16.0);
    chip.regs[0x25] = 0xA0;  // AGZ -3
    chip.regs[0x26] = 0x03;
    EXPECT_EQ(ChipTrimEffectG(chip), 2 * 0.90625 / 16.0);
    chip.layout = 5;
    EXPECT_EQ(ChipTrimEffectG(chip), -2 * 0.90625 / 16.0);
    // With 0x23 at 0x0C, 0x24 = 0x07 makes the raw field 7 x 64 + 3 = 451, i.e. -61; layout 5's
    // sign turns -61 - 1 into +62 units.
    chip.regs[0x24] = 0x07;  // field -61
    EXPECT_EQ(ChipTrimEffectG(chip), 62 * 0.90625 / 16.0);
    chip.start_field = -61;
    // Setting start_field to the current field makes the effect zero again.
    EXPECT_EQ(ChipTrimEffectG(chip), 0.0);
    chip.phys.bias_g = 0.25;
    EXPECT_EQ(ChipResidualG(chip), 0.25);
}

TEST(SimChipIoctl, EachCodeIsItsCommandAndNoOtherCodeIsAny) {
    const uint32_t codes[] = {GSENSOR_IOCTL_READ_CHIP_INFO,  GSENSOR_IOCTL_GET_STATUS,
                              GSENSOR_IOCTL_GET_RAW_DATA,    GSENSOR_IOCTL_SET_DATA,
                              GSENSOR_IOCTL_GET_TEMPERATURE, GSENSOR_IOCTL_READ_REG,
                              GSENSOR_IOCTL_WRITE_REG,       GSENSOR_IOCTL_GET_LAYOUT};
    for (int i = 0; i < 8; i++) {
        // The eight codes map to consecutive command numbers in the order listed.
        EXPECT_EQ(SimCmdFromIoctl(codes[i]), kCmdChipInfo + i);
        // Same number, other direction, size or type: not the driver's.
        EXPECT_EQ(SimCmdFromIoctl(codes[i] ^ 0xC0000000u), -1);
        EXPECT_EQ(SimCmdFromIoctl(codes[i] + 0x10000u), -1);
        EXPECT_EQ(SimCmdFromIoctl(codes[i] ^ 0x100u), -1);
    }
    EXPECT_EQ(SimCmdFromIoctl(0x80048500u), -1);
    EXPECT_EQ(SimCmdFromIoctl(0x800485FFu), -1);
    Chip chip;
    uint8_t buf[32] = {};
    // -25 is ENOTTY on Linux, and a rejected code is counted under no command.
    EXPECT_EQ(ChipIoctl(&chip, GSENSOR_IOCTL_GET_STATUS ^ 0x100u, buf), -25);
    uint64_t counted = 0;
    for (uint64_t n : chip.ioctls) {
        counted += n;
    }
    EXPECT_EQ(counted, 0u);
}

TEST(SimChipSamples, RawCountsAreGravityPlusBiasAndTrimInCounts) {
    Chip chip;
    // 0x28 leaves field bits 2:0 at zero, so the trim starts at 0.
    chip.power_on_regs[0x24] = 0x28;
    ChipPowerOn(&chip);
    chip.phys.bias_g = 0.1;
    AccDataRecord r = ChipDrawSample(&chip);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    // Default gravity is +1 g on Z here, and 9807 counts are one g.
    EXPECT_EQ(r.z, 10788);  // 9807 x 1.1 = 10787.7
    chip.phys.gravity[2] = -1.0;
    chip.phys.gravity[1] = 0.5;
    WriteReg(&chip, 0x0E, 0xA7);
    // -2 & 0x3F is 62, so 0x23 gets 0xF8; with 0x24 at 0x2F the nine bits are 511, i.e. -2, and
    // 0x28's bits are kept.
    WriteReg(&chip, 0x23, static_cast<uint8_t>((-2 & 0x3F) << 2));  // field -2: 0x38 << 2
    WriteReg(&chip, 0x24, 0x28 | 0x07);
    ASSERT_EQ(ChipAozField(chip), -2);
    r = ChipDrawSample(&chip);
    EXPECT_EQ(r.y, 4904);    // 9807 x 0.5 = 4903.5, to nearest even
    EXPECT_EQ(r.z, -10052);  // 9807 x (-1 + 0.1 - 2/16) = -10052.2
}

TEST(SimChipSamples, NoiseIsSeededAndHasTheGivenSpread) {
    Chip a;
    Chip b;
    a.phys.noise_g = b.phys.noise_g = 0.01;
    ChipSeed(&a, 42);
    ChipSeed(&b, 42);
    double sum = 0.0;
    double sumsq = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; i++) {
        AccDataRecord ra = ChipDrawSample(&a);
        AccDataRecord rb = ChipDrawSample(&b);
        ASSERT_EQ(memcmp(&ra, &rb, sizeof ra), 0);
        double e = ra.x / 9807.0;
        sum += e;
        sumsq += e * e;
    }
    // Standard deviation from the running sums: X has no gravity, so its counts are noise alone.
    double sd = sqrt(sumsq / n - (sum / n) * (sum / n));
    EXPECT_NEAR(sd, 0.01, 0.0005);
    EXPECT_NEAR(sum / n, 0.0, 0.0005);
    // A different seed must diverge on the very next draw.
    ChipSeed(&b, 43);
    AccDataRecord ra = ChipDrawSample(&a);
    AccDataRecord rb = ChipDrawSample(&b);
    EXPECT_NE(memcmp(&ra, &rb, sizeof ra), 0);
}

TEST(SimChipFaults, AFailingResultSkipsTheWorkAndScribblesTheRecord) {
    Chip chip;
    ChipPowerOn(&chip);
    // The last two fields are read here as the time window: the raw and status faults stop
    // applying at now_us 1000. A register of -1 matches any register.
    chip.faults.push_back(ChipFault{kCmdRaw, -1, -5, 0, 1000});
    chip.faults.push_back(ChipFault{kCmdStatus, -1, 1, 0, 1000});  // positive: a failure for status
    chip.faults.push_back(ChipFault{kCmdWriteReg, 0x24, -5, 0, INT64_MAX});
    chip.faults.push_back(
        ChipFault{kCmdLayout, -1, 3, 0, INT64_MAX});  // positive: success for layout
    chip.layout = 6;

    AccDataRecord raw = {1, 2, 3};
    EXPECT_EQ(ChipIoctl(&chip, GSENSOR_IOCTL_GET_RAW_DATA, &raw), -5);
    // The skipped read leaves the record filled with 0x5A bytes rather than the old values.
    EXPECT_EQ(raw.x, 0x5A5A5A5A);
    GsensorStatusRecord st = {0, 0};
    EXPECT_EQ(ChipIoctl(&chip, GSENSOR_IOCTL_GET_STATUS, &st), 1);
    // For status, a positive result also counts as failure, so the status word isn't filled.
    EXPECT_NE(st.word, 2);
    GsensorLayoutRecord lay = {0};
    // For layout, a positive result counts as success, so the layout is still filled in.
    EXPECT_EQ(ChipIoctl(&chip, GSENSOR_IOCTL_GET_LAYOUT, &lay), 3);
    EXPECT_EQ(lay.layout, 6);

    WriteReg(&chip, 0x0E, 0xA7);
    EXPECT_EQ(WriteReg(&chip, 0x23, 0x08), 0);  // field +2
    EXPECT_EQ(WriteReg(&chip, 0x24, 0x01), -5);
    EXPECT_EQ(chip.regs[0x23], 0x08);
    // Only 0x23 was applied; 0x24 keeps its power-on 0x00, so the chip holds field +2 after a
    // half-done write.
    EXPECT_EQ(chip.regs[0x24], 0x00);
    EXPECT_FALSE(chip.reg_writes.back().applied);
    // The failed write is counted per command.
    EXPECT_EQ(chip.failed[kCmdWriteReg], 1u);

    // The raw and status faults end at 1000 us. The half-done programming
    // counts: field +2 on a chip turned over (layout 6) lowers device Z by
    // 2/16 g, 9807 x 0.875 = 8581.1 counts.
    chip.now_us = 1000;
    EXPECT_EQ(ChipIoctl(&chip, GSENSOR_IOCTL_GET_RAW_DATA, &raw), 0);
    // Layout 6 reverses the sign: 1 - 2/16 = 0.875 g, and 9807 x 0.875 = 8581.1, which rounds to
    // 8581.
    EXPECT_EQ(raw.z, 8581);
    EXPECT_EQ(ChipIoctl(&chip, GSENSOR_IOCTL_GET_STATUS, &st), 0);
    EXPECT_EQ(st.word, 2);
}

TEST(SimChipDriver, IdentifiesItselfAndKeepsWriteBacks) {
    Chip chip;
    ChipPowerOn(&chip);
    chip.keep_set_data = true;
    char info[kGsensorChipInfoSize] = {};
    EXPECT_EQ(ChipIoctl(&chip, GSENSOR_IOCTL_READ_CHIP_INFO, info), 0);
    EXPECT_EQ(strncmp(info, "KQB218T Chip", 12), 0);
    AccDataRecord w = {0, 0, 9806};
    EXPECT_EQ(ChipIoctl(&chip, GSENSOR_IOCTL_SET_DATA, &w), 0);
    // SET_DATA records are kept only because keep_set_data was set before the call.
    ASSERT_EQ(chip.set_data.size(), 1u);
    EXPECT_EQ(chip.set_data[0].z, 9806);
    EXPECT_EQ(ChipIoctl(&chip, 0x12345678u, &w), -25);
}

}  // namespace
}  // namespace device
