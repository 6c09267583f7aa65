// StartSensor: layout, default face, the AOZ file load and the restore of the
// registers when the file still fits the chip.
#include <limits.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "aoz_fixture.h"
#include "daemon/daemon.h"

namespace {

// Log lines StartSensor writes, byte for byte; each test compares the whole log as a list of
// strings, so the spacing and trailing newline must match exactly.
const char kBanner[] = "tavrin ---ACC_AOZ Modifyed in vask on 20151021---\n";
const char kStart[] = "tavaoz StartSensor --- \n";
const char kFace[] = "tavaoz pass default_face_up to AccCali.a --- default_face_up = 1\n";
const char kNoData[] = "tavaoz LoadAOZData: data number <=0 \n";
const char kCannotOperate[] = "tavaoz StartSensor can not operate register\n";

// The messages every StartSensor begins with, for layout 0.
Lines Prelude() {
    return {kBanner, kStart, "tavaoz layout = 0 \n", kFace};
}

// Takes a by value so it can append b and return the result without changing the caller's list;
// used to join Prelude() with a case's own tail.
Lines Concat(Lines a, const Lines &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the log line for a loaded file. The temperature is passed as text because the cases spell
// out its %f rendering, such as "inf" or the 38-character form of 1e30; even that fits in 128
// bytes with the fixed text.
std::string LoadLine(const char *t, int low, int high) {
    char line[128];
    snprintf(line, sizeof line, "tavaoz StartSensor aoz T = %s\t AOZ_low = %d\t AOZ_high = %d\t\n",
             t, low, high);
    return line;
}

using StartSensorTest = AozTest;

// Layout values 0 to 7 are kept without complaint; 8, -1 and INT_MIN are kept but add two failure
// lines. A positive GET_LAYOUT result counts as success, and a negative one leaves sensor_layout
// at -1.
TEST_F(StartSensorTest, LayoutAndDefaultFaceComeFirstWhateverFollows) {
    // layout is what the fake chip holds, kept is the sensor_layout expected afterwards, and bad
    // means the two layout-failure lines appear.
    struct Case {
        int32_t layout;
        int fault;  // GET_LAYOUT result when non-zero
        int32_t kept;
        bool bad;
    };
    const Case cases[] = {
        {0, 0, 0, false},  {7, 0, 7, false},  {5, 3, 5, false},  // positive: success
        {8, 0, 8, true},   {-1, 0, -1, true}, {INT_MIN, 0, INT_MIN, true},
        {2, -1, -1, true},  // failed command: keeps -1, whatever the record holds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " fault " << c.fault);
        // The reset and the cleared faults keep each case independent, so the -1 fault set for one
        // case cannot leak into the next.
        AccAozResetForNewProcess();
        world.chip.faults.clear();
        world.chip.layout = c.layout;
        if (c.fault != 0) {
            FailCommand(GSENSOR_IOCTL_GET_LAYOUT, -1, c.fault);
        }
        // The expected log starts at the banner, so anything recorded before this call has to be
        // dropped here.
        ForgetCalls();
        // With no AOZ file, StartSensor returns -1 but still records the fd and the layout.
        EXPECT_EQ(StartSensor(fake::kFakeDeviceFd), -1);  // no AOZ file
        EXPECT_EQ(AccAozInstance().sensor_layout, c.kept);
        EXPECT_EQ(AccAozInstance().aoz_fd, fake::kFakeDeviceFd);
        Lines want = {kBanner, kStart};
        // Only a negative result adds the ioctl-failed line. In the case {2, -1} the chip holds 2,
        // yet the log shows "layout = -1" followed by both failure lines.
        if (c.fault < 0) {
            want.push_back("tavaoz  GSENSOR_IOCTL_GET_LAYOUT  ioctl failed\n");
        }
        want.push_back("tavaoz layout = " + std::to_string(c.kept) + " \n");
        if (c.bad) {
            want.push_back("tavaoz get sensor_layout failed\n");
            want.push_back("tavaoz get layout fail\n");
        }
        want.push_back(kFace);
        want.push_back(kNoOpen);
        want.push_back(kLoadFailed);
        EXPECT_EQ(world.log.lines, want);
        EXPECT_EQ(world.chip.calls, std::vector<uint32_t>{GSENSOR_IOCTL_GET_LAYOUT})
            << "no register is touched without a file";
    }
}

TEST_F(StartSensorTest, FileThatCannotBeLoadedIsLeftAlone) {
    struct Case {
        const char *name;
        const char *file;  // nullptr: no file
        bool read_fails;
        Lines tail;
    };
    // An empty file and a failed read both end in kNoData. The read-error case holds a valid line,
    // which shows the data is never parsed when the read fails.
    const Case cases[] = {
        {"no file", nullptr, false, {kNoOpen, kLoadFailed}},
        {"empty file", "", false, {kNoData, kLoadFailed}},
        {"read error", "25.000000 138.000000 86.000000\r\n", true, {kNoData, kLoadFailed}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AccAozResetForNewProcess();
        // FailFile from an earlier case would otherwise persist. The remove result is ignored
        // because the file may already be absent.
        world.files.faults.clear();
        remove(AozFile().c_str());
        if (c.file != nullptr) {
            PutAozFile(c.file);
        }
        if (c.read_fails) {
            FailFile(device::FileOp::kRead);
        }
        ForgetCalls();
        EXPECT_EQ(StartSensor(fake::kFakeDeviceFd), -1);
        EXPECT_EQ(world.log.lines, Concat(Prelude(), c.tail));
        EXPECT_EQ(AozFileText(), c.file != nullptr ? std::string(c.file) : "<none>");
        EXPECT_EQ(AccAozInstance().preTmpr, 0.0f);
        EXPECT_EQ(AccAozInstance().AOZ_low, 0);
        EXPECT_EQ(AccAozInstance().AOZ_high, 0);
        EXPECT_TRUE(world.files.open.empty()) << "every opened file is closed";
    }
}

// Loaded files: the values taken, whether the chip's preserved bits match, and
// what happens to the registers and the file.
TEST_F(StartSensorTest, LoadedFileIsRestoredOnlyWhenThePreservedBitsMatch) {
    // chip23 and chip24 are the chip's registers before the call; tmpr, low and high are the
    // values expected to be loaded; t_text is the temperature's %f rendering in the log; deleted
    // says whether the file is removed.
    struct Case {
        const char *name;
        std::string file;
        uint8_t chip23, chip24;
        float tmpr;
        int low, high;
        const char *t_text;
        int32_t result;
        bool deleted;
    };
    // Only reg23 bits 1:0 and reg24 bits 7:3 are compared with the file's values. For 138 (0x8A)
    // and 86 (0x56), chip 0xFE and 0x57 match, while 0x01 or 0x58 do not. Register values wrap to
    // a byte (300 becomes 44) and negative values become 0. The temperature must lie in [-40,
    // 125]; outside that range, preTmpr stays 0 even though low and high are still loaded.
    const Case cases[] = {
        {"written line", "27.344000 138.000000 86.000000\r\n", 0x02, 0x50, 27.344f, 138, 86,
         "27.344000", 1, false},
        {"AOZ bits differ: not compared", "27.344000 138.000000 86.000000\r\n", 0xFE, 0x57, 27.344f,
         138, 86, "27.344000", 1, false},
        {"reg23 bits 1:0 differ", "27.344000 138.000000 86.000000\r\n", 0x01, 0x50, 27.344f, 138,
         86, "27.344000", -1, true},
        {"reg24 bits 7:3 differ", "27.344000 138.000000 86.000000\r\n", 0x02, 0x58, 27.344f, 138,
         86, "27.344000", -1, true},
        {"abc, chip bits clear", "abc", 0xFC, 0x07, 0.0f, 0, 0, "0.000000", 1, false},
        {"abc, chip bits set", "abc", 0x01, 0x00, 0.0f, 0, 0, "0.000000", -1, true},
        {"fractional and out of range", "26.5 300.7 12.2", 0x00, 0x08, 26.5f, 44, 12, "26.500000",
         1, false},
        {"negative register value", "10 -5 3", 0x00, 0x00, 10.0f, 0, 3, "10.000000", 1, false},
        {"one number only", "31.25", 0x00, 0x00, 31.25f, 0, 0, "31.250000", 1, false},
        {"left-over bytes of a longer line", "27.344000 138.000000 86.000000\r\n\n", 0x02, 0x50,
         27.344f, 138, 86, "27.344000", 1, false},
        // Only the first 50 bytes count: the third number lies beyond them.
        {"50-byte bound", "10 20" + std::string(45, ' ') + "30\r\n", 0x00, 0x00, 10.0f, 20, 0,
         "10.000000", 1, false},
        // A temperature no chip reports does not fit: deleted before the chip
        // is asked, and the temperature rule starts afresh.
        {"no white space to stop at", std::string(80, '7'), 0x03, 0x00, 0.0f, 0, 0, "inf", -1,
         true},
        {"nan", "nan 138 86", 0x02, 0x50, 0.0f, 138, 86, "nan", -1, true},
        {"-inf", "-inf 138 86", 0x02, 0x50, 0.0f, 138, 86, "-inf", -1, true},
        {"1e30", "1e30 138 86", 0x02, 0x50, 0.0f, 138, 86, "1000000015047466219876688855040.000000",
         -1, true},
        {"just below -40", "-40.01 138 86", 0x02, 0x50, 0.0f, 138, 86, "-40.009998", -1, true},
        {"-40", "-40 138 86", 0x02, 0x50, -40.0f, 138, 86, "-40.000000", 1, false},
        {"125", "125 138 86", 0x02, 0x50, 125.0f, 138, 86, "125.000000", 1, false},
        {"just above 125", "125.01 138 86", 0x02, 0x50, 0.0f, 138, 86, "125.010002", -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AccAozResetForNewProcess();
        PutAozFile(c.file);
        SetChip(c.chip23, c.chip24, 0x11, 0x22);
        AccAozInstance().reg23 = 0x5A;  // the restore's reads do not go to the record
        AccAozInstance().reg24 = 0x5A;
        ForgetCalls();

        EXPECT_EQ(StartSensor(fake::kFakeDeviceFd), c.result);
        EXPECT_EQ(AccAozInstance().preTmpr, c.tmpr);
        EXPECT_EQ(AccAozInstance().AOZ_low, c.low);
        EXPECT_EQ(AccAozInstance().AOZ_high, c.high);
        EXPECT_EQ(AccAozInstance().reg23, 0x5A);
        EXPECT_EQ(AccAozInstance().reg24, 0x5A);
        // A failure counts as a bad temperature only when preTmpr stayed 0 although the logged
        // text was not "0.000000". "abc, chip bits set" fails too, but it is a bit mismatch, so it
        // still reads the registers.
        const bool bad_t = c.result == -1 && c.tmpr == 0.0f && strcmp(c.t_text, "0.000000") != 0;
        // A bad temperature stops the start before any register read; otherwise 0x23 is read
        // first, then 0x24.
        EXPECT_EQ(world.chip.reg_reads,
                  bad_t ? std::vector<uint8_t>{} : (std::vector<uint8_t>{0x23, 0x24}));
        EXPECT_EQ(AozFileText(), c.deleted ? "<none>" : c.file);

        Lines want = Concat(Prelude(), {kLoaded, LoadLine(c.t_text, c.low, c.high)});
        // On success, low and high go to 0x23 and 0x24 and are logged in hex, for example 138 as
        // 0x8a and 86 as 0x56.
        if (c.result == 1) {
            char line[96];
            snprintf(line, sizeof line, "tavaoz WriteAOZReg reg23 = 0x%x\t reg24 = 0x%x\t\n", c.low,
                     c.high);
            want.push_back(line);
            EXPECT_EQ(world.chip.regs[0x23], c.low);
            EXPECT_EQ(world.chip.regs[0x24], c.high);
            EXPECT_EQ(fake::RegWrites(world.chip).size(), 4u);  // access twice, 0x23, 0x24
        } else {
            // On a mismatch the registers keep the chip's values; only the access write happens,
            // and none at all for a bad temperature.
            want.push_back(kNoMatch);
            EXPECT_EQ(world.chip.regs[0x23], c.chip23);
            EXPECT_EQ(fake::RegWrites(world.chip).size(), bad_t ? 0u : 1u);  // the access step
        }
        EXPECT_EQ(world.log.lines, want);
    }
}

// Every failure below leaves the file, the chip registers and the loaded values untouched. Read
// failures end in kNoMatch; write failures to 0x23 or 0x24 end in kCannotOperate.
TEST_F(StartSensorTest, RegisterFailuresKeepTheFileAndTheLoadedValues) {
    const std::string file = "27.344000 138.000000 86.000000\r\n";
    struct Case {
        uint32_t cmd;
        int reg;
        Lines tail;
        std::vector<uint8_t> reads;
    };
    const Case cases[] = {
        {GSENSOR_IOCTL_WRITE_REG, 0x0E, {"tavaoz Write reg 0x0E fail result : -4\n", kNoMatch}, {}},
        {GSENSOR_IOCTL_READ_REG, 0x23, {"tavaoz Read reg23 fail: -4\n", kNoMatch}, {0x23}},
        {GSENSOR_IOCTL_READ_REG, 0x24, {"tavaoz Read reg24 fail: -4\n", kNoMatch}, {0x23, 0x24}},
        {GSENSOR_IOCTL_WRITE_REG,
         0x23,
         {"tavaoz Write reg23 fail result: -4\n", kCannotOperate},
         {0x23, 0x24}},
        // 0x23 goes back to what the chip held before the restore.
        {GSENSOR_IOCTL_WRITE_REG,
         0x24,
         {"tavaoz Write reg24 fail result: -4\n", "tavaoz WriteAOZReg roll back reg23 = 0x2\n",
          kCannotOperate},
         {0x23, 0x24}},
    };
    for (const Case &c : cases) {
        // The first expected failure line doubles as the case name.
        SCOPED_TRACE(c.tail[0]);
        AccAozResetForNewProcess();
        world.chip.faults.clear();
        PutAozFile(file);
        SetChip(0x02, 0x50, 0, 0);
        // -4 is the result the failing command returns, and it appears in the logged failure line.
        FailCommand(c.cmd, c.reg, -4);
        ForgetCalls();
        EXPECT_EQ(StartSensor(fake::kFakeDeviceFd), -1);
        EXPECT_EQ(world.log.lines,
                  Concat(Concat(Prelude(), {kLoaded, LoadLine("27.344000", 138, 86)}), c.tail));
        EXPECT_EQ(world.chip.reg_reads, c.reads);
        EXPECT_EQ(AozFileText(), file);
        EXPECT_EQ(world.chip.regs[0x23], 0x02);
        EXPECT_EQ(world.chip.regs[0x24], 0x50);
        EXPECT_EQ(AccAozInstance().preTmpr, 27.344f);
        EXPECT_EQ(AccAozInstance().AOZ_low, 138);
        EXPECT_EQ(AccAozInstance().AOZ_high, 86);
        EXPECT_EQ(AccAozInstance().aoz_fd, fake::kFakeDeviceFd);
    }
}

// Through the polling loop: a restore restarts the engine in the same cycle,
// a start without a file does not.
TEST_F(StartSensorTest, DaemonRestartsTheEngineOnlyAfterARestore) {
    // 0x8a and 0x56 are the file's 138 and 86; the restore has to be logged before the engine
    // restart within the same cycle.
    for (bool with_file : {true, false}) {
        SCOPED_TRACE(with_file ? "with file" : "without file");
        DaemonResetForNewProcess();
        remove(AozFile().c_str());
        if (with_file) {
            PutAozFile("27.344000 138.000000 86.000000\r\n");
        }
        SetChip(0x02, 0x50, 0, 0);
        ForgetCalls();
        DaemonLoop loop;
        ASSERT_EQ(DaemonStart(&loop), 0);
        DaemonCycle(&loop);
        const Lines &log = world.log.lines;
        auto restored =
            std::find(log.begin(), log.end(),
                      std::string("tavaoz WriteAOZReg reg23 = 0x8a\t reg24 = 0x56\t\n"));
        auto restart = std::find(log.begin(), log.end(), std::string("tavrin acc restart \n"));
        if (with_file) {
            ASSERT_NE(restored, log.end());
            ASSERT_NE(restart, log.end());
            // The iterators come from the same log, so this comparison checks the order of the two
            // lines.
            EXPECT_LT(restored, restart);
            EXPECT_EQ(world.chip.regs[0x23], 0x8A);
        } else {
            EXPECT_EQ(restored, log.end());
            EXPECT_EQ(restart, log.end());
        }
        EXPECT_EQ(AccAozInstance().aoz_fd, fake::kFakeDeviceFd);
    }
}

TEST_F(StartSensorTest, ResetForNewProcessRestoresStartValues) {
    PutAozFile("27.344000 138.000000 86.000000\r\n");
    SetChip(0x02, 0x50, 0xA0, 0x03);
    world.chip.layout = 5;
    ASSERT_EQ(StartSensor(fake::kFakeDeviceFd), 1);
    // A successful start followed by a handled sample changes the state, so the reset below is
    // checked against values that really moved.
    ASSERT_EQ(AccAozHandle(26.0f, 0.1f), 1);
    AccAozResetForNewProcess();
    const AccAozState &s = AccAozInstance();
    EXPECT_EQ(s.aoz_fd, -1);
    EXPECT_EQ(s.sensor_layout, -1);
    EXPECT_EQ(s.sensor_dir, 1);
    EXPECT_EQ(s.preTmpr, 0.0f);
    EXPECT_EQ(s.AOZ_low, 0);
    EXPECT_EQ(s.AOZ_high, 0);
    // The OR is zero only if all four saved registers are zero.
    EXPECT_EQ(s.reg23 | s.reg24 | s.reg25 | s.reg26, 0);
    EXPECT_EQ(s.AOZ_initial, 0);
    EXPECT_EQ(s.AGZ_value, 0);
    EXPECT_EQ(s.aoz_delta, 0.0f);
    EXPECT_EQ(s.aoz_delta_code, 0);
    EXPECT_EQ(s.aoz_code, 0);
}

}  // namespace
