// The register codec: decoding AOZ and AGZ, the offset-to-register arithmetic
// and the access sequences with their failure messages.
#include <math.h>

#include <vector>

#include "aoz_fixture.h"

namespace {

using CodecTest = AozTest;

// The expected fields fit a 9-bit two's-complement AOZ made of 0x24's low three bits above 0x23's
// top six, and a 5-bit AGZ made of 0x26's low two bits above 0x25's top three. For the factory
// trim, 0x56 & 7 = 6 and 0x9E >> 2 = 39 give 6 * 64 + 39 = 423, which is 423 - 512 = -89. Likewise
// (3 << 3) | (0xA0 >> 5) = 29 gives 29 - 32 = -3.
TEST_F(CodecTest, ReadDecodesFieldBoundariesAndIgnoresOtherBits) {
    struct Case {
        uint8_t r23, r24, r25, r26;
        int32_t aoz;
        int16_t agz;
    };
    const Case cases[] = {
        {0x00, 0x00, 0x00, 0x00, 0, 0},
        {0xFC, 0x03, 0xE0, 0x01, 255, 15},    // raw 255 / 15: the largest positives
        {0x00, 0x04, 0x00, 0x02, -256, -16},  // raw 256 / 16: the most negative
        {0xFC, 0x07, 0xE0, 0x03, -1, -1},     // raw 511 / 31
        {0xFF, 0xFB, 0xFF, 0xFD, 255, 15},    // uninterpreted bits all set
        {0x03, 0xF8, 0x1F, 0xFC, 0, 0},       // only uninterpreted bits set
        {0x00, 0x00, 0x1F, 0xFE, 0, -16},     // negative gain under uninterpreted bits
        {kEx23, kEx24, kEx25, kEx26, -89, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "regs " << int(c.r23) << " " << int(c.r24) << " "
                                        << int(c.r25) << " " << int(c.r26));
        SetChip(c.r23, c.r24, c.r25, c.r26);
        // Clearing the records here leaves only this read's log line, register writes and register
        // reads to compare below.
        ForgetCalls();
        ASSERT_EQ(ReadAOZReg(fake::kFakeDeviceFd), 1);
        EXPECT_EQ(AccAozInstance().AOZ_initial, c.aoz);
        EXPECT_EQ(AccAozInstance().AGZ_value, c.agz);
        // reg23 and reg26 must hold the raw bytes, uninterpreted bits included.
        EXPECT_EQ(AccAozInstance().reg23, c.r23);
        EXPECT_EQ(AccAozInstance().reg26, c.r26);
        char line[128];
        snprintf(line, sizeof line, "tavaoz ReadAOZReg AOZ_initial = %d\t AGZ_value = %d\t\n",
                 c.aoz, c.agz);
        EXPECT_EQ(world.log.lines, std::vector<std::string>{line});
        // Access step first, then the four registers in order.
        ASSERT_EQ(fake::RegWrites(world.chip).size(), 1u);
        EXPECT_EQ(fake::RegWrites(world.chip)[0].bytes[0], 0x0E);
        EXPECT_EQ(fake::RegWrites(world.chip)[0].bytes[1], 0xA7);
        EXPECT_EQ(world.chip.reg_reads, (std::vector<uint8_t>{0x23, 0x24, 0x25, 0x26}));
    }
}

// One conversion case: the registers to decode, the direction set after the read, the offset, and
// what GetAOZLowHigh must leave in the AOZ instance.
struct LowHighCase {
    const char *name;
    uint8_t r23, r24, r25, r26;
    int32_t dir;
    float offset;
    float delta;  // expected aoz_delta (NaN: not checked)
    int code;     // expected aoz_delta_code
    // aoz_code is the new field as an unsigned 9-bit number. low and high are the bytes for 0x23
    // and 0x24, with their uninterpreted bits taken from the registers read.
    int aoz_code, low, high;
};

// Traced for the factory trim: delta = (-1 * -0.3) * 16 / 0.90625 = 5.2965517, where the divisor
// fits 1 + AGZ / 32 (1 - 3/32). That rounds half away from zero to 5, and -89 - 5 = -94 is 418 in
// nine bits. (418 & 63) << 2 = 136, with 0x9E's low bits 0x02, gives 0x8A. 0x56 & ~7 = 0x50 with
// 418 >> 6 = 6 gives 0x56.
TEST_F(CodecTest, LowHighFromOffset) {
    const float kNoCheck = NAN;
    const LowHighCase cases[] = {
        {"factory trim", kEx23, kEx24, kEx25, kEx26, -1, -0.3f, 5.2965517f, 5, 418, 0x8A, 0x56},
        {"negative new field", 0x01, 0x00, 0x00, 0x00, 1, 0.1f, 1.6f, 2, 510, 0xF9, 0x07},
        {"sensor_dir -1 reverses", kEx23, kEx24, kEx25, kEx26, -1, 0.3f, -5.2965517f, -5, 428, 0xB2,
         0x56},
        {"sensor_dir +1", kEx23, kEx24, kEx25, kEx26, 1, 0.3f, 5.2965517f, 5, 418, 0x8A, 0x56},
        {"AGZ -16 halves the divisor", 0x00, 0x00, 0x00, 0x02, 1, 0.25f, 8.0f, 8, 504, 0xE0, 0x07},
        {"AGZ -16 under 0x26's other bits", 0x00, 0x00, 0x1F, 0xFE, 1, 0.25f, 8.0f, 8, 504, 0xE0,
         0x07},
        {"offset 0 rewrites what was read", kEx23, kEx24, kEx25, kEx26, -1, 0.0f, 0.0f, 0, 423,
         0x9E, 0x56},
        {"2.5 rounds to 3", 0x00, 0x00, 0x00, 0x00, 1, 0.15625f, 2.5f, 3, 509, 0xF4, 0x07},
        {"-2.5 rounds to -3", 0x00, 0x00, 0x00, 0x00, 1, -0.15625f, -2.5f, -3, 3, 0x0C, 0x00},
        {"0.49 rounds to 0", 0x00, 0x00, 0x00, 0x00, 1, 0.49f / 16.0f, 0.49f, 0, 0, 0x00, 0x00},
        {"-0.49 rounds to 0", 0x00, 0x00, 0x00, 0x00, 1, -0.49f / 16.0f, -0.49f, 0, 0, 0x00, 0x00},
        {"0.5 rounds to 1", 0x00, 0x00, 0x00, 0x00, 1, 0.03125f, 0.5f, 1, 511, 0xFC, 0x07},
        {"preserved bits kept", 0x03, 0xF8, 0x00, 0x00, 1, 0.1f, 1.6f, 2, 510, 0xFB, 0xFF},
        {"preserved bits kept, other pattern", 0xFE, 0x5B, 0x00, 0x00, 1, 0.0f, 0.0f, 0, 255, 0xFE,
         0x5B},
        // The field saturates instead of wrapping to the other end of the trim.
        {"250 - (-10) saturates at 255", 0xE8, 0x03, 0x00, 0x00, 1, -0.625f, -10.0f, -10, 255, 0xFC,
         0x03},
        {"-250 - 10 saturates at -256", 0x18, 0x04, 0x00, 0x00, 1, 0.625f, 10.0f, 10, 256, 0x00,
         0x04},
        {"255 - (-1) saturates, bits kept", 0xFF, 0xFB, 0x00, 0x00, 1, -0.0625f, -1.0f, -1, 255,
         0xFF, 0xFB},
        {"-256 + 1 is still in range", 0x00, 0x04, 0x00, 0x00, 1, -0.0625f, -1.0f, -1, 257, 0x04,
         0x04},
        {"huge offset saturates low", 0x00, 0x00, 0x00, 0x00, 1, 1e30f, kNoCheck, 0, 256, 0x00,
         0x04},
        {"infinite offset saturates high", 0x00, 0x00, 0x00, 0x00, 1, -INFINITY, kNoCheck, 0, 255,
         0xFC, 0x03},
        {"NaN offset changes nothing", kEx23, kEx24, kEx25, kEx26, 1, NAN, kNoCheck, 0, 423, 0x9E,
         0x56},
    };
    for (const LowHighCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetChip(c.r23, c.r24, c.r25, c.r26);
        ASSERT_EQ(ReadAOZReg(fake::kFakeDeviceFd), 1);
        AccAozInstance().sensor_dir = c.dir;
        // Cleared after the read, so the log holds only the conversion's line and the chip-call
        // check sees the conversion alone.
        ForgetCalls();
        GetAOZLowHigh(c.offset);
        // Huge, infinite and NaN offsets have no finite delta to compare, so for them only the
        // code and the register bytes are checked.
        if (!isnan(c.delta)) {
            EXPECT_FLOAT_EQ(AccAozInstance().aoz_delta, c.delta);
            EXPECT_EQ(AccAozInstance().aoz_delta_code, c.code);
        }
        EXPECT_EQ(AccAozInstance().aoz_code, c.aoz_code);
        EXPECT_EQ(AccAozInstance().AOZ_low, c.low);
        EXPECT_EQ(AccAozInstance().AOZ_high, c.high);
        char line[128];
        snprintf(line, sizeof line,
                 "tavaoz GetAOZLowHigh AOZ_low = %d <-> 0x%x AOZ_high = %d <-> 0x%x\n", c.low,
                 c.low, c.high, c.high);
        EXPECT_EQ(world.log.lines, std::vector<std::string>{line});
        EXPECT_TRUE(world.chip.calls.empty()) << "the conversion touches no register";
    }
}

// The expected value is built in the same float steps, so EXPECT_EQ, not a tolerance, can demand
// the exact bits.
TEST_F(CodecTest, WorkedExampleDeltaIsBitExact) {
    SetChip(kEx23, kEx24, kEx25, kEx26);
    ASSERT_EQ(ReadAOZReg(fake::kFakeDeviceFd), 1);
    AccAozInstance().sensor_dir = -1;
    GetAOZLowHigh(-0.3f);
    // (-1 * -0.3f) * 16 / 0.90625f, each step in float.
    float expected = 0.3f * 16.0f;
    expected = expected / 0.90625f;
    EXPECT_EQ(AccAozInstance().aoz_delta, expected);
    EXPECT_EQ(
        world.log.Count("tavaoz GetAOZLowHigh AOZ_low = 138 <-> 0x8a AOZ_high = 86 <-> 0x56\n"), 1);
}

// Converting -0.625 gives delta -10, so the new field would be 250 + 10 = 260. It must land at
// 255, and reading back shows the chip then holds that limit rather than the wrapped -252.
TEST_F(CodecTest, SaturatedFieldReadsBackAsTheLimit) {
    SetChip(0xE8, 0x03, 0x00, 0x00);  // AOZ 250
    ASSERT_EQ(ReadAOZReg(fake::kFakeDeviceFd), 1);
    ASSERT_EQ(AccAozInstance().AOZ_initial, 250);
    GetAOZLowHigh(-0.625f);  // 250 + 10
    // The second argument is the 0x23 value a failed write would restore; here the write succeeds
    // and no rollback is logged.
    ASSERT_EQ(WriteAOZReg(fake::kFakeDeviceFd, 0xE8), 1);
    ASSERT_EQ(ReadAOZReg(fake::kFakeDeviceFd), 1);
    EXPECT_EQ(AccAozInstance().AOZ_initial, 255);
}

// Only the two trim registers are written, after the access step, and nothing is read back.
TEST_F(CodecTest, WriteSendsAccessThenBothRegisters) {
    SetChip(kEx23, kEx24, kEx25, kEx26);
    AccAozInstance().AOZ_low = 0x8A;
    AccAozInstance().AOZ_high = 0x56;
    ASSERT_EQ(WriteAOZReg(fake::kFakeDeviceFd, kEx23), 1);
    const std::vector<RegRecord> w = fake::RegWrites(world.chip);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].bytes[0], 0x0E);
    EXPECT_EQ(w[0].bytes[1], 0xA7);
    EXPECT_EQ(w[1].bytes[0], 0x23);
    EXPECT_EQ(w[1].bytes[1], 0x8A);
    EXPECT_EQ(w[2].bytes[0], 0x24);
    EXPECT_EQ(w[2].bytes[1], 0x56);
    EXPECT_EQ(world.log.lines,
              std::vector<std::string>{"tavaoz WriteAOZReg reg23 = 0x8a\t reg24 = 0x56\t\n"});
    EXPECT_TRUE(world.chip.reg_reads.empty());
}

// A command that returns a positive count instead of 0 must still let both sequences finish, and
// the read must still decode -89 from the factory trim.
TEST_F(CodecTest, PositiveCommandResultsCountAsSuccess) {
    SetChip(kEx23, kEx24, kEx25, kEx26);
    FailCommand(GSENSOR_IOCTL_READ_REG, -1, 3);
    FailCommand(GSENSOR_IOCTL_WRITE_REG, -1, 1);
    EXPECT_EQ(ReadAOZReg(fake::kFakeDeviceFd), 1);
    EXPECT_EQ(AccAozInstance().AOZ_initial, -89);
    GetAOZLowHigh(0.0f);
    EXPECT_EQ(WriteAOZReg(fake::kFakeDeviceFd, kEx23), 1);
}

// Each failing command stops its sequence with one message and -1; nothing
// after it is touched.
TEST_F(CodecTest, FailingCommandStopsTheSequence) {
    // One failing command: the sequence it belongs to, the command and register made to fail, and
    // what had gone out before the failure.
    struct Case {
        bool write;  // WriteAOZReg, else ReadAOZReg
        uint32_t cmd;
        int reg;
        const char *message;
        std::vector<uint8_t> reads;  // READ_REG addresses issued
        // A failed 0x24 write counts four: the access step and 0x23 of the programming, then the
        // access step and 0x23 of the rollback. The failed write is not among them.
        size_t writes_done;          // WRITE_REG records that went through
        const char *rollback = nullptr;
    };
    const Case cases[] = {
        {false, GSENSOR_IOCTL_WRITE_REG, 0x0E, "tavaoz Write reg 0x0E fail result : -7\n", {}, 0},
        {false, GSENSOR_IOCTL_READ_REG, 0x23, "tavaoz Read reg23 fail: -7\n", {0x23}, 1},
        {false, GSENSOR_IOCTL_READ_REG, 0x24, "tavaoz Read reg24 fail: -7\n", {0x23, 0x24}, 1},
        {false,
         GSENSOR_IOCTL_READ_REG,
         0x25,
         "tavaoz Read reg25 fail: -7\n",
         {0x23, 0x24, 0x25},
         1},
        {false,
         GSENSOR_IOCTL_READ_REG,
         0x26,
         "tavaoz Read reg26 fail: -7\n",
         {0x23, 0x24, 0x25, 0x26},
         1},
        {true, GSENSOR_IOCTL_WRITE_REG, 0x0E, "tavaoz Write reg 0x0E fail result : -7\n", {}, 0},
        {true, GSENSOR_IOCTL_WRITE_REG, 0x23, "tavaoz Write reg23 fail result: -7\n", {}, 1},
        // 0x23 is put back (access step, 0x23) to what it held before.
        {true,
         GSENSOR_IOCTL_WRITE_REG,
         0x24,
         "tavaoz Write reg24 fail result: -7\n",
         {},
         4,
         "tavaoz WriteAOZReg roll back reg23 = 0xfc\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        AccAozResetForNewProcess();
        world.chip.faults.clear();
        // These chip values differ from the preset fields below, so each register a read stores
        // shows up as a change.
        SetChip(0xFC, 0x03, 0xE0, 0x01);  // AOZ 255, AGZ 15
        // Decoded fields from an earlier update, which a failed read keeps.
        AccAozInstance().AOZ_initial = 17;
        AccAozInstance().AGZ_value = 3;
        AccAozInstance().reg23 = 0x11;
        AccAozInstance().reg24 = 0x22;
        AccAozInstance().reg25 = 0x33;
        AccAozInstance().reg26 = 0x44;
        AccAozInstance().AOZ_low = 0x8A;
        AccAozInstance().AOZ_high = 0x56;
        FailCommand(c.cmd, c.reg, -7);
        ForgetCalls();

        // 0xFC is what 0x23 holds on the chip, and it is the value the rollback line reports.
        int32_t r =
            c.write ? WriteAOZReg(fake::kFakeDeviceFd, 0xFC) : ReadAOZReg(fake::kFakeDeviceFd);
        EXPECT_EQ(r, -1);
        std::vector<std::string> log = {c.message};
        if (c.rollback != nullptr) {
            log.push_back(c.rollback);
        }
        EXPECT_EQ(world.log.lines, log);
        EXPECT_EQ(world.chip.reg_reads, c.reads);
        EXPECT_EQ(fake::RegWrites(world.chip).size(), c.writes_done);
        if (c.write) {
            // Whatever step failed, the chip keeps the field it had.
            EXPECT_EQ(world.chip.regs[0x23], 0xFC);
            EXPECT_EQ(world.chip.regs[0x24], 0x03);
        } else {
            // The decoded fields stay at their presets even when only 0x26 fails, so decoding must
            // wait for all four reads.
            EXPECT_EQ(AccAozInstance().AOZ_initial, 17);
            EXPECT_EQ(AccAozInstance().AGZ_value, 3);
            // Registers read before the failure are stored, the rest are not.
            size_t stored = c.reads.empty() ? 0 : c.reads.size() - 1;
            EXPECT_EQ(AccAozInstance().reg23, stored >= 1 ? 0xFC : 0x11);
            EXPECT_EQ(AccAozInstance().reg24, stored >= 2 ? 0x03 : 0x22);
            EXPECT_EQ(AccAozInstance().reg25, stored >= 3 ? 0xE0 : 0x33);
            // 0x26 is read last and a failure there stores nothing, so reg26 keeps its preset in
            // every read case.
            EXPECT_EQ(AccAozInstance().reg26, 0x44);
        }
    }
}

// A rollback that fails too is logged with its command's result; 0x23 then
// keeps the new value.
TEST_F(CodecTest, FailedRollbackIsLogged) {
    // A fault on 0x0E fails the rollback's access step, and a fault on 0x23 fails its write of the
    // old value. Either way, 0x23 is left holding the programming's 0x8A.
    for (int reg : {0x0E, 0x23}) {
        SCOPED_TRACE(reg);
        world.chip.faults.clear();
        SetChip(0xFC, 0x03, 0x00, 0x00);
        AccAozInstance().AOZ_low = 0x8A;
        AccAozInstance().AOZ_high = 0x56;
        // This failing 0x24 write is what sets off the rollback.
        FailCommand(GSENSOR_IOCTL_WRITE_REG, 0x24, -7);
        // The programming's own write goes through, the rollback's fails.
        fake::FailCommand(&world.chip, GSENSOR_IOCTL_WRITE_REG, -9, -1, reg, 1);
        ForgetCalls();
        EXPECT_EQ(WriteAOZReg(fake::kFakeDeviceFd, 0xFC), -1);
        EXPECT_EQ(world.log.lines, (std::vector<std::string>{
                                       "tavaoz Write reg24 fail result: -7\n",
                                       "tavaoz WriteAOZReg roll back reg23 fail result: -9\n"}));
        EXPECT_EQ(world.chip.regs[0x23], 0x8A);
    }
}

// The cases fit this conversion. Values in range are truncated toward zero and kept to their low
// byte (300.7 to 44, 256 to 0). Negatives, NaN and minus infinity give 0. Values beyond the int
// range, infinity included, give 255.
TEST_F(CodecTest, FileByteConversion) {
    struct Case {
        float in;
        int32_t out;
    };
    const Case cases[] = {
        {138.9f, 138}, {300.0f, 44},   {300.7f, 44},    {-5.0f, 0},           {-0.5f, 0},
        {0.99f, 0},    {255.0f, 255},  {256.0f, 0},     {4294967296.0f, 255}, {1e30f, 255},
        {NAN, 0},      {-INFINITY, 0}, {INFINITY, 255},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AozByteFromFile(c.in), c.out) << c.in;
    }
}

}  // namespace
