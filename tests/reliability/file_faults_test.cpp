// Bad AOZ files and bad data folders: what StartSensor loads from them, whether
// it restores or deletes, and that the next programming leaves a valid line.
// Cases the AOZ tests already pin down (no file, empty file, read error, "abc",
// fractional values, one number, the 50-byte bound, a crash at every step of a
// save) are not repeated here.
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "aoz/aoz_fixture.h"
#include "device/run.h"
#include "support/scratch_dir.h"

namespace {

std::string LoadLine(float t, int low, int high) {
    char line[160];
    snprintf(line, sizeof line, "tavaoz StartSensor aoz T = %f\t AOZ_low = %d\t AOZ_high = %d\t\n",
             static_cast<double>(t), low, high);
    return line;
}

std::string FileLine(float t, int low, int high) {
    char line[64];
    snprintf(line, sizeof line, "%f %f %f\r\n", static_cast<double>(t), static_cast<double>(low),
             static_cast<double>(high));
    return line;
}

// "25.000000 138.000000", spaces, "86": |size| bytes, the 86 ending at the last.
std::string Padded(size_t size) {
    std::string s = "25.000000 138.000000";
    s.append(size - s.size() - 2, ' ');
    return s + "86";
}

// Bytes that are no text at all; no NUL, so the whole 50 bytes reach the parser.
std::string Garbage() {
    std::string s;
    uint32_t x = 12345;
    for (int i = 0; i < 64; i++) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(0x80 | (x >> 24)));
    }
    return s;
}

using FileFaultTest = AozTest;

TEST_F(FileFaultTest, EveryBadFileLoadsBoundedValuesAndIsReplacedByTheNextProgramming) {
    struct Case {
        const char *name;
        std::string bytes;
        uint8_t chip23, chip24;  // preserved bits of the chip
        float tmpr;              // loaded
        int low, high;
        bool restored;  // else deleted
    };
    const float kNaN = NAN;
    const float kInf = INFINITY;
    const Case cases[] = {
        {"1 byte", "7", 0x00, 0x00, 7.0f, 0, 0, true},
        {"49 bytes", Padded(49), 0x02, 0x50, 25.0f, 138, 86, true},
        {"50 bytes", Padded(50), 0x02, 0x50, 25.0f, 138, 86, true},
        // Only the first 50 bytes are read: 86 is cut to 8, which no longer
        // fits the chip, so the file goes.
        {"51 bytes", Padded(51), 0x02, 0x50, 25.0f, 138, 8, false},
        {"4096 bytes", "25.000000 138.000000 86.000000\r\n" + std::string(4064, 'x'), 0x02, 0x50,
         25.0f, 138, 86, true},
        {"binary garbage", Garbage(), 0x03, 0xF8, 0.0f, 0, 0, false},
        {"NUL inside", std::string("25 138\0 86\r\n", 12), 0x02, 0x00, 25.0f, 138, 0, true},
        // Temperatures no chip reports never fit, whatever the registers say.
        {"nan", "nan nan nan\r\n", 0x00, 0x00, kNaN, 0, 0, false},
        {"inf", "inf inf inf\r\n", 0x03, 0xF8, kInf, 255, 255, false},
        {"-inf", "-inf -inf -inf\r\n", 0x00, 0x00, -kInf, 0, 0, false},
        {"below -40", "-40.5 -1 -300\r\n", 0x00, 0x00, -40.5f, 0, 0, false},
        {"negative", "-39.5 -1 -300\r\n", 0x00, 0x00, -39.5f, 0, 0, true},
        {"huge", "1e30 1e30 4294967296\r\n", 0x03, 0xF8, 1e30f, 255, 255, false},
        {"huge registers", "25 1e30 4294967296\r\n", 0x03, 0xF8, 25.0f, 255, 255, true},
        {"beyond float", "1e39 65536 4294967295\r\n", 0x00, 0xF8, kInf, 0, 255, false},
        {"no CR LF", "25.000000 138.000000 86.000000", 0x02, 0x50, 25.0f, 138, 86, true},
        {"torn line", "25.000000 138.000000 8", 0x02, 0x08, 25.0f, 138, 8, true},
        {"CR between numbers", "25\r138\r86", 0x02, 0x50, 25.0f, 138, 86, true},
        {"hexadecimal", "0x19 0x8a 0x56\r\n", 0x02, 0x50, 25.0f, 138, 86, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AccAozResetForNewProcess();
        world.files = fake::WatchedFiles();
        PutAozFile(c.bytes);
        SetChip(c.chip23, c.chip24, 0x00, 0x00);
        ForgetCalls();

        EXPECT_EQ(StartSensor(fake::kFakeDeviceFd), c.restored ? 1 : -1);
        // A line that does not fit for its temperature leaves the rule as
        // without a file.
        const bool bad_t = !(c.tmpr >= -40.0f && c.tmpr <= 125.0f);
        EXPECT_EQ(AccAozInstance().preTmpr, bad_t ? 0.0f : c.tmpr);
        EXPECT_EQ(AccAozInstance().AOZ_low, c.low);
        EXPECT_EQ(AccAozInstance().AOZ_high, c.high);
        ASSERT_GE(world.log.lines.size(), 7u);
        EXPECT_EQ(world.log.lines[4], kLoaded);
        EXPECT_EQ(world.log.lines[5], LoadLine(c.tmpr, c.low, c.high));
        EXPECT_EQ(world.files.CountCalls(device::FileOp::kRead), 1) << "one bounded read";
        if (c.restored) {
            EXPECT_EQ(world.chip.regs[0x23], c.low);
            EXPECT_EQ(world.chip.regs[0x24], c.high);
            EXPECT_EQ(AozFileText(), c.bytes) << "loading never changes the file";
        } else {
            EXPECT_EQ(world.log.lines[6], kNoMatch);
            EXPECT_EQ(world.chip.regs[0x23], c.chip23);
            EXPECT_EQ(AozFileText(), "<none>");
        }
        EXPECT_TRUE(world.files.open.empty()) << "every opened file is closed";

        // Whatever was loaded, a programming at 25 degrees goes ahead and
        // leaves one valid line behind.
        EXPECT_EQ(AccAozHandle(25.0f, 0.0625f), 1);
        EXPECT_EQ(AozFileText(),
                  FileLine(25.0f, AccAozInstance().AOZ_low, AccAozInstance().AOZ_high));
        EXPECT_EQ(world.chip.regs[0x23], AccAozInstance().AOZ_low);
        EXPECT_EQ(world.chip.regs[0x24], AccAozInstance().AOZ_high);
    }
}

TEST_F(FileFaultTest, FileThatCannotBeOpenedOrFolderThatIsMissing) {
    const std::string line = "27.344000 138.000000 86.000000\r\n";
    for (bool missing_dir : {false, true}) {
        SCOPED_TRACE(missing_dir ? "folder missing" : "file unreadable");
        AccAozResetForNewProcess();
        world.files = fake::WatchedFiles();
        PutAozFile(line);
        if (missing_dir) {
            PlatSetPathMap("/data/misc", dir.File("missing").c_str());
        } else {
            FailFile(device::FileOp::kOpen, AOZ_FILE_PATH);  // as EACCES would
        }
        SetChip(0x02, 0x50, 0x00, 0x00);
        ForgetCalls();

        EXPECT_EQ(StartSensor(fake::kFakeDeviceFd), -1);
        ASSERT_EQ(world.log.lines.size(), 6u);
        EXPECT_EQ(world.log.lines[4], kNoOpen);
        EXPECT_EQ(world.log.lines[5], kLoadFailed);
        EXPECT_EQ(AccAozInstance().preTmpr, 0.0f);
        EXPECT_EQ(AccAozInstance().aoz_fd, fake::kFakeDeviceFd) << "programming still possible";
        EXPECT_EQ(fake::RegWrites(world.chip).size(), 0u);
        PlatSetPathMap("/data/misc", dir.path.c_str());
        EXPECT_EQ(AozFileText(), line) << "left alone";
    }
}

// With a read-only folder the registers are programmed and the call reports
// success, but the old line stays in the file. A restart of the daemon (the
// chip keeps its registers) then restores the old line over the newer
// programming: that calibration is lost.
TEST(FileFaultSim, ReadOnlyFolderRestartRestoresTheOlderLine) {
    support::ScratchDir dir;
    const char text[] =
        "duration 200s\n"
        "seed 4\n"
        "noise 0.004\n"
        "reg 0x23 0x02\n"
        "reg 0x24 0x50\n"
        "bias 0.30\n"
        "temp 25\n"
        "aoz-file 25.000000 10.000000 80.000000\n"
        "datadir readonly\n"
        "face up\n"
        "at 20s turn\nat 40s turn\nat 60s turn\nat 80s turn\nat 100s turn\nat 120s turn\n"
        "at 160s restart\n";
    device::Scenario sc;
    std::string err;
    ASSERT_TRUE(device::ParseScenario(text, "readonly", &sc, &err)) << err;
    device::RunOptions opt;
    opt.data_dir = dir.path;
    opt.capture_log = true;
    device::RunResult r;
    ASSERT_TRUE(device::RunScenario(sc, opt, &r, &err)) << err;

    ASSERT_GE(r.programmed, 1);
    EXPECT_EQ(r.false_success, 0) << "both trim registers were written";
    const device::AozCall &last = r.aoz_calls[r.aoz_calls.size() - 1];
    ASSERT_EQ(last.result, 1);
    EXPECT_NE(last.field_after, device::ChipAozFieldOf(10, 80));
    EXPECT_EQ(r.aoz_file_text, "25.000000 10.000000 80.000000") << "the save could not happen";

    ASSERT_EQ(r.starts.size(), 2u);
    const device::ProcessStart &restart = r.starts[1];
    EXPECT_STREQ(restart.kind, "restart");
    EXPECT_EQ(restart.field_before, last.field_after);
    EXPECT_TRUE(restart.start_wrote);
    EXPECT_EQ(restart.field_after, device::ChipAozFieldOf(10, 80)) << "back to the older trim";
    EXPECT_TRUE(r.daemon_running);
}

}  // namespace
