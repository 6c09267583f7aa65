// AccAozHandle: the temperature rules, the programming sequence, the layout
// to direction mapping and the save of the AOZ file, including failures and
// crashes at every step of the save.
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "aoz_fixture.h"

namespace {

const char kEnter[] = "tavaoz AccAozHandle go into AccAozHandle\n";
const char kCannotOperate[] = "tavaoz AccAozHandle can not operate register\n";
const char kSaveNoOpen[] = "tavaoz SaveAOZData: fail to open /data/misc/lookupaoz.dat.tmp\n";

std::string Fmt(const char *fmt, double a, double b, double c = 0.0) {
    char line[256];
    snprintf(line, sizeof line, fmt, a, b, c);
    return line;
}

std::string SaveLine(float tmpr, int low, int high) {
    return Fmt("tavaoz SaveAOZData tmpr = %f\t AOZ_low = %f\t AOZ_high = %f\t\n", tmpr, low, high);
}

std::string FileLine(float tmpr, int low, int high) {
    return Fmt("%f %f %f\r\n", tmpr, low, high);
}

class AccAozHandleTest : public AozTest {
  protected:
    // As after a StartSensor that found no file.
    void Started(int32_t layout) {
        AccAozInstance().aoz_fd = fake::kFakeDeviceFd;
        AccAozInstance().sensor_layout = layout;
    }
};

TEST_F(AccAozHandleTest, ProgramsSavesAndLogsEveryStep) {
    Started(4);
    SetChip(kEx23, kEx24, kEx25, kEx26);
    PutAozFile("50.000000 255.000000 255.000000\r\n");  // longer than the new line
    AccAozInstance().preTmpr = 50.0f;
    mode_t old_mask = umask(0);
    int32_t r = AccAozHandle(27.344f, -0.3f);
    umask(old_mask);

    EXPECT_EQ(r, 1);
    const Lines want = {
        kEnter,
        "tavaoz AccAozHandle write aoz with offset = -0.300000 temperature = 27.344000\n",
        "tavaoz sensor_dir = -1 sensor_layout= 4 \n",
        "tavaoz ReadAOZReg AOZ_initial = -89\t AGZ_value = -3\t\n",
        "tavaoz GetAOZLowHigh AOZ_low = 138 <-> 0x8a AOZ_high = 86 <-> 0x56\n",
        "tavaoz WriteAOZReg reg23 = 0x8a\t reg24 = 0x56\t\n",
        "tavaoz SaveAOZData tmpr = 27.344000\t AOZ_low = 138.000000\t AOZ_high = 86.000000\t\n",
    };
    EXPECT_EQ(world.log.lines, want);
    EXPECT_EQ(world.chip.regs[0x23], 0x8A);
    EXPECT_EQ(world.chip.regs[0x24], 0x56);
    EXPECT_EQ(AccAozInstance().preTmpr, 27.344f);
    // The whole file is the new line: nothing of the longer old one is left.
    EXPECT_EQ(AozFileText(), "27.344000 138.000000 86.000000\r\n");
    EXPECT_FALSE(TempFileExists());
    struct stat st;
    ASSERT_EQ(stat(AozFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_TRUE(world.files.unsynced.empty()) << "the saved line is flushed to storage";

    // The next process loads what was saved and restores it.
    AccAozResetForNewProcess();
    ForgetCalls();
    EXPECT_EQ(StartSensor(fake::kFakeDeviceFd), 1);
    EXPECT_EQ(AccAozInstance().preTmpr, 27.344f);
    EXPECT_EQ(AccAozInstance().AOZ_low, 138);
    EXPECT_EQ(AccAozInstance().AOZ_high, 86);
}

TEST_F(AccAozHandleTest, TemperatureWindowIsZeroToFiftyInclusive) {
    struct Case {
        float tmpr;
        int32_t result;
    };
    const Case cases[] = {
        {0.0f, 1},      {50.0f, 1},    {25.0f, 1}, {-0.001f, -1},  {50.001f, -1},
        {-50.008f, -1}, {99.422f, -1}, {NAN, -1},  {INFINITY, -1}, {-INFINITY, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "tmpr " << c.tmpr);
        AccAozResetForNewProcess();
        remove(AozFile().c_str());
        Started(0);
        SetChip(0x01, 0x00, 0x00, 0x00);
        ForgetCalls();
        EXPECT_EQ(AccAozHandle(c.tmpr, 0.1f), c.result);
        if (c.result == -1) {
            EXPECT_EQ(world.log.lines,
                      (Lines{kEnter, Fmt("tavaoz AccAozHandle temperature = %f > 50 or < 0\n",
                                         c.tmpr, 0.0)}));
            EXPECT_TRUE(world.chip.calls.empty());
            EXPECT_TRUE(world.files.calls.empty());
            EXPECT_EQ(AccAozInstance().preTmpr, 0.0f);
        } else {
            EXPECT_EQ(AccAozInstance().preTmpr, c.tmpr);
            EXPECT_EQ(AozFileText(), FileLine(c.tmpr, 0xF9, 0x07));
        }
    }
}

// Each programming must be at least as close to 25 degrees as the last.
TEST_F(AccAozHandleTest, PreferenceRuleNeverMovesAwayFrom25) {
    Started(0);
    SetChip(0x01, 0x00, 0x00, 0x00);
    struct Step {
        float tmpr;
        int32_t result;
    };
    const Step steps[] = {
        {30.0f, 1},    // first: preTmpr 0 is 25 away
        {20.0f, 1},    // same distance as 30
        {19.5f, 0},    // farther
        {30.01f, 0},   // farther on the other side
        {25.0f, 1},    // closest possible
        {25.001f, 0},  // from now on only 25 itself
        {24.999f, 0},  //
        {25.0f, 1},    //
    };
    float pre = 0.0f;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "tmpr " << s.tmpr);
        ForgetCalls();
        EXPECT_EQ(AccAozHandle(s.tmpr, 0.0f), s.result);
        if (s.result == 0) {
            EXPECT_EQ(world.log.lines,
                      (Lines{kEnter, Fmt("tavaoz AccAozHandle AbsValue(tmpr-25) >= "
                                         "AbsValue(preTmpr-25) tmpr = %f preTmpr =  %f\n",
                                         s.tmpr, pre)}));
            EXPECT_TRUE(world.chip.calls.empty());
            EXPECT_TRUE(world.files.calls.empty());
        } else {
            pre = s.tmpr;
            EXPECT_EQ(AozFileText(), FileLine(s.tmpr, 0x01, 0x00));
        }
        EXPECT_EQ(AccAozInstance().preTmpr, pre);
    }

    // A later run that loads the line written at 25 keeps to the same rule.
    AccAozResetForNewProcess();
    ASSERT_EQ(StartSensor(fake::kFakeDeviceFd), 1);
    EXPECT_EQ(AccAozHandle(24.9f, 0.0f), 0);
    EXPECT_EQ(AccAozHandle(25.0f, 0.0f), 1);
}

// A register failure programs nothing: preTmpr goes back to what it was, and
// a failed 0x24 write puts 0x23 back.
TEST_F(AccAozHandleTest, RegisterFailureLeavesChipAndPreTmprAsTheyWere) {
    struct Case {
        uint32_t cmd;
        int reg;
        Lines middle;  // between the sensor_dir line and the final message
        int32_t low, high;
    };
    const Case cases[] = {
        {GSENSOR_IOCTL_WRITE_REG, 0x0E, {"tavaoz Write reg 0x0E fail result : -2\n"}, 0, 0},
        {GSENSOR_IOCTL_READ_REG, 0x25, {"tavaoz Read reg25 fail: -2\n"}, 0, 0},
        {GSENSOR_IOCTL_WRITE_REG,
         0x24,
         {"tavaoz ReadAOZReg AOZ_initial = 0\t AGZ_value = 0\t\n",
          "tavaoz GetAOZLowHigh AOZ_low = 249 <-> 0xf9 AOZ_high = 7 <-> 0x7\n",
          "tavaoz Write reg24 fail result: -2\n", "tavaoz WriteAOZReg roll back reg23 = 0x1\n"},
         0xF9,
         0x07},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.middle.back());
        AccAozResetForNewProcess();
        world.chip.faults.clear();
        Started(6);
        SetChip(0x01, 0x00, 0x00, 0x00);
        PutAozFile("30.000000 1.000000 0.000000\r\n");
        AccAozInstance().preTmpr = 30.0f;
        FailCommand(c.cmd, c.reg, -2);
        ForgetCalls();

        EXPECT_EQ(AccAozHandle(22.0f, -0.1f), -1);
        Lines want = {kEnter,
                      "tavaoz AccAozHandle write aoz with offset = -0.100000 temperature = "
                      "22.000000\n",
                      "tavaoz sensor_dir = -1 sensor_layout= 6 \n"};
        want.insert(want.end(), c.middle.begin(), c.middle.end());
        want.push_back(kCannotOperate);
        EXPECT_EQ(world.log.lines, want);
        EXPECT_EQ(AccAozInstance().preTmpr, 30.0f);
        EXPECT_EQ(AccAozInstance().sensor_dir, -1);
        EXPECT_EQ(AccAozInstance().AOZ_low, c.low);
        EXPECT_EQ(AccAozInstance().AOZ_high, c.high);
        EXPECT_EQ(world.chip.regs[0x23], 0x01);
        EXPECT_EQ(world.chip.regs[0x24], 0x00);
        EXPECT_EQ(AozFileText(), "30.000000 1.000000 0.000000\r\n");
        EXPECT_TRUE(world.files.calls.empty());

        // Nothing was programmed, so 29.5 (closer to 25 than 30) still is.
        world.chip.faults.clear();
        EXPECT_EQ(AccAozHandle(29.5f, -0.1f), 1);
    }
}

// Layouts 0..7 set the direction. An unknown layout is asked for once more;
// still unknown, nothing is written and preTmpr stays.
TEST_F(AccAozHandleTest, LayoutDecidesTheDirection) {
    struct Case {
        int32_t layout;
        int32_t dir;  // 0: refused
    };
    const Case cases[] = {{-1, 0}, {0, 1},  {3, 1}, {4, -1},      {5, -1},
                          {6, -1}, {7, -1}, {8, 0}, {INT_MIN, 0}, {INT_MAX, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout);
        AccAozResetForNewProcess();
        world.chip.faults.clear();
        Started(c.layout);
        world.chip.layout = c.layout;
        SetChip(0x00, 0x00, 0x00, 0x00);
        ForgetCalls();
        if (c.dir == 0) {
            EXPECT_EQ(AccAozHandle(25.0f, 0.0625f), -1);
            EXPECT_EQ(world.log.lines.back(),
                      "tavaoz AccAozHandle layout = " + std::to_string(c.layout) +
                          " unknown, aoz not written\n");
            EXPECT_EQ(world.log.lines.size(), 3u);
            EXPECT_EQ(fake::CountCalls(world.chip, GSENSOR_IOCTL_GET_LAYOUT), 1);
            EXPECT_TRUE(fake::RegWrites(world.chip).empty());
            EXPECT_EQ(AccAozInstance().preTmpr, 0.0f);
            continue;
        }
        ASSERT_EQ(AccAozHandle(25.0f, 0.0625f), 1);  // one AOZ unit
        EXPECT_EQ(AccAozInstance().sensor_dir, c.dir);
        EXPECT_EQ(world.log.Count("tavaoz sensor_dir = " + std::to_string(c.dir) +
                                  " sensor_layout= " + std::to_string(c.layout) + " \n"),
                  1);
        EXPECT_EQ(AccAozInstance().aoz_code, c.dir == 1 ? 511 : 1);
        EXPECT_EQ(fake::CountCalls(world.chip, GSENSOR_IOCTL_GET_LAYOUT), 0);
    }

    // A layout lost at start-up that the driver now gives is used, and kept.
    for (int32_t answer : {6, -5}) {
        AccAozResetForNewProcess();
        world.chip.faults.clear();
        Started(-1);
        world.chip.layout = 6;
        FailCommand(GSENSOR_IOCTL_GET_LAYOUT, -1, answer < 0 ? answer : 0);
        if (answer >= 0) {
            world.chip.faults.clear();
        }
        SetChip(0x00, 0x00, 0x00, 0x00);
        ForgetCalls();
        EXPECT_EQ(AccAozHandle(25.0f, 0.0625f), answer >= 0 ? 1 : -1);
        EXPECT_EQ(AccAozInstance().sensor_layout, answer >= 0 ? 6 : -1);
        EXPECT_EQ(world.chip.regs[0x23], answer >= 0 ? 0x04 : 0x00);
    }
}

TEST_F(AccAozHandleTest, SecondProgrammingStartsFromWhatTheFirstWrote) {
    Started(0);
    SetChip(0x01, 0x00, 0x00, 0x00);
    ASSERT_EQ(AccAozHandle(25.0f, 0.1f), 1);
    EXPECT_EQ(world.chip.regs[0x23], 0xF9);
    ASSERT_EQ(AccAozHandle(25.0f, 0.1f), 1);
    EXPECT_EQ(AccAozInstance().AOZ_initial, -2);
    EXPECT_EQ(AccAozInstance().aoz_code, 508);
    EXPECT_EQ(world.chip.regs[0x23], 0xF1);
    EXPECT_EQ(world.chip.regs[0x24], 0x07);
    EXPECT_EQ(AozFileText(), FileLine(25.0f, 0xF1, 0x07));
}

TEST_F(AccAozHandleTest, ZeroOffsetRewritesTheSameContentsAndSaves) {
    Started(0);
    SetChip(kEx23, kEx24, kEx25, kEx26);
    ForgetCalls();
    EXPECT_EQ(AccAozHandle(10.0f, 0.0f), 1);
    ASSERT_EQ(fake::RegWrites(world.chip).size(), 4u);  // access, access, 0x23, 0x24
    EXPECT_EQ(fake::RegWrites(world.chip)[2].bytes[1], kEx23);
    EXPECT_EQ(fake::RegWrites(world.chip)[3].bytes[1], kEx24);
    EXPECT_EQ(AozFileText(), FileLine(10.0f, kEx23, kEx24));
}

// The directory is never created, and a file that cannot be written never
// turns a programming into a failure.
TEST_F(AccAozHandleTest, UnwritableDirectoryStillReportsTheProgramming) {
    for (bool missing_dir : {true, false}) {
        SCOPED_TRACE(missing_dir ? "directory missing" : "open refused");
        AccAozResetForNewProcess();
        world.files.faults.clear();
        std::string missing = dir.File("missing");
        if (missing_dir) {
            PlatSetPathMap("/data/misc", missing.c_str());
        } else {
            PlatSetPathMap("/data/misc", dir.path.c_str());
            FailFile(device::FileOp::kOpen);
        }
        Started(0);
        SetChip(0x01, 0x00, 0x00, 0x00);
        ForgetCalls();
        EXPECT_EQ(AccAozHandle(25.0f, 0.1f), 1);
        EXPECT_EQ(world.chip.regs[0x23], 0xF9);
        ASSERT_GE(world.log.lines.size(), 2u);
        EXPECT_EQ(world.log.lines[world.log.lines.size() - 2], kSaveNoOpen);
        EXPECT_EQ(world.log.lines.back(), SaveLine(25.0f, 0xF9, 0x07));
        struct stat st;
        EXPECT_NE(stat(missing.c_str(), &st), 0) << "the directory is not created";
        EXPECT_EQ(AozFileText(), "<none>");
    }
}

// A failure at any step after the open keeps the old line, removes the
// temporary file and logs the step (the first, when a later one fails too);
// the programming still counts. A write that makes no progress (0), or that a
// signal interrupts every time, fails instead of looping.
TEST_F(AccAozHandleTest, FailedSaveKeepsTheOldLineAndSaysWhy) {
    const std::string old_line = "30.000000 1.000000 0.000000\r\n";
    struct Case {
        device::FileOp op;
        int result, err;
        const char *step;
        int writes;
        bool close_fails_too;
    } cases[] = {{device::FileOp::kWrite, -1, 0, "write", 1, false},
                 {device::FileOp::kWrite, 0, 0, "write", 1, false},
                 {device::FileOp::kWrite, -1, EINTR, "write", 257, false},
                 {device::FileOp::kWrite, -1, 0, "write", 1, true},
                 {device::FileOp::kFsync, -1, 0, "fsync", 1, false},
                 {device::FileOp::kClose, -1, 0, "close", 1, false},
                 {device::FileOp::kRename, -1, 0, "rename", 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.step << " err " << c.err << " " << c.close_fails_too);
        AccAozResetForNewProcess();
        world.files.faults.clear();
        PutAozFile(old_line);
        Started(0);
        SetChip(0x01, 0x00, 0x00, 0x00);
        FailFile(c.op, "/data/misc/lookupaoz.dat.tmp");
        world.files.faults.back().result = c.result;
        world.files.faults.back().err = c.err;
        if (c.close_fails_too) {
            FailFile(device::FileOp::kClose, "/data/misc/lookupaoz.dat.tmp");
        }
        ForgetCalls();
        EXPECT_EQ(AccAozHandle(25.0f, 0.1f), 1);
        EXPECT_EQ(AozFileText(), old_line);
        EXPECT_FALSE(TempFileExists());
        EXPECT_EQ(world.log.Count(kSaveNoOpen), 0);
        ASSERT_GE(world.log.lines.size(), 2u);
        EXPECT_EQ(world.log.lines[world.log.lines.size() - 2],
                  std::string("tavaoz SaveAOZData: fail to ") + c.step +
                      " /data/misc/lookupaoz.dat.tmp\n");
        EXPECT_EQ(world.log.lines.back(), SaveLine(25.0f, 0xF9, 0x07));
        EXPECT_TRUE(world.files.open.empty()) << "every opened file is closed";
        EXPECT_EQ(world.files.CountCalls(device::FileOp::kWrite), c.writes);
    }
}

// The rename reaches the disk only once its folder is flushed: a power cut
// right after a save keeps the new line. When the folder cannot be flushed the
// new line is in place but may not survive, and the log says so.
TEST_F(AccAozHandleTest, SaveSurvivesAPowerCutOnceItsFolderIsFlushed) {
    const std::string old_line = "30.000000 1.000000 0.000000\r\n";
    const std::string new_line = FileLine(25.0f, 0xF9, 0x07);
    struct Case {
        const char *what;
        device::FileOp op;  // kRead: no fault
        std::string after_cut;
    } cases[] = {{"flushed", device::FileOp::kRead, new_line},
                 {"folder fsync fails", device::FileOp::kFsync, old_line},
                 {"folder open fails", device::FileOp::kOpen, old_line}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AccAozResetForNewProcess();
        world.files = fake::WatchedFiles();
        PutAozFile(old_line);
        Started(0);
        SetChip(0x01, 0x00, 0x00, 0x00);
        FailFile(c.op, "/data/misc");
        world.files.faults.back().exact = true;
        ForgetCalls();
        EXPECT_EQ(AccAozHandle(25.0f, 0.1f), 1);
        EXPECT_EQ(AozFileText(), new_line);
        EXPECT_EQ(world.log.lines.back(), SaveLine(25.0f, 0xF9, 0x07));
        EXPECT_EQ(world.log.Count("tavaoz SaveAOZData: fail to fsync /data/misc\n"),
                  c.after_cut == old_line ? 1 : 0);
        EXPECT_TRUE(world.files.open.empty());
        world.LoseUnsyncedData();
        EXPECT_EQ(AozFileText(), c.after_cut);
    }
}

// Writes that take a few bytes at a time, or are interrupted by a signal,
// still leave exactly the whole new line; a stale longer temporary file from a
// crash is cut to it. A successful save leaves no descriptor open, the
// folder's included.
TEST_F(AccAozHandleTest, SaveWritesTheWholeLineWhateverTheWritesDo) {
    const std::string new_line = FileLine(25.0f, 0xF9, 0x07);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        AccAozResetForNewProcess();
        world.files.faults.clear();
        world.files.write_max = variant == 0 ? 3 : 0;
        if (variant == 1) {
            FailFile(device::FileOp::kWrite, "/data/misc/lookupaoz.dat.tmp");
            world.files.faults.back().count = 2;
            world.files.faults.back().err = EINTR;
        }
        FILE *stale = fopen(dir.File("lookupaoz.dat.tmp").c_str(), "wb");
        ASSERT_NE(stale, nullptr);
        fputs(variant == 2 ? "99.000000 255.000000 255.000000\r\n# left by a crash\r\n" : "",
              stale);
        fclose(stale);
        PutAozFile("30.000000 1.000000 0.000000\r\n");
        Started(0);
        SetChip(0x01, 0x00, 0x00, 0x00);
        ForgetCalls();
        EXPECT_EQ(AccAozHandle(25.0f, 0.1f), 1);
        EXPECT_EQ(AozFileText(), new_line);
        EXPECT_FALSE(TempFileExists());
        EXPECT_EQ(world.log.lines.back(), SaveLine(25.0f, 0xF9, 0x07));
        EXPECT_TRUE(world.files.open.empty());
        EXPECT_EQ(world.files.CountCalls(device::FileOp::kOpen),
                  world.files.CountCalls(device::FileOp::kClose));
        EXPECT_EQ(world.files.CountCalls(device::FileOp::kOpen), 2);  // the file and its folder
        const size_t writes = variant == 0 ? (new_line.size() + 2) / 3 : variant == 1 ? 3 : 1;
        EXPECT_EQ(static_cast<size_t>(world.files.CountCalls(device::FileOp::kWrite)), writes);
    }
    world.files.write_max = 0;
}

// A crash (and the power cut that drops unflushed data) at any file call of
// the save leaves the old line or the new one, which the next start loads.
TEST_F(AccAozHandleTest, CrashAtAnyStepOfTheSaveLeavesOldOrNewLine) {
    const std::string new_line = FileLine(24.0f, 0xF9, 0x07);
    for (const std::string &old_line :
         {std::string("30.000000 1.000000 0.000000\r\n"), std::string()}) {
        SCOPED_TRACE(old_line.empty() ? "no old file" : old_line);

        // One save with the old line in place, crashing at file call |crash_at|
        // (-1: never); returns what survives the power cut.
        auto run = [&](int crash_at) {
            AccAozResetForNewProcess();
            remove(AozFile().c_str());
            remove(dir.File("lookupaoz.dat.tmp").c_str());
            if (!old_line.empty()) {
                PutAozFile(old_line);
            }
            world.files = fake::WatchedFiles();
            world.files.crash_at = crash_at;
            Started(0);
            SetChip(0x01, 0x00, 0x00, 0x00);
            EXPECT_EQ(AccAozHandle(24.0f, 0.1f), 1);
            world.LoseUnsyncedData();
            return AozFileText();
        };

        ASSERT_EQ(run(-1), new_line);
        const int total = static_cast<int>(world.files.calls.size());
        ASSERT_GE(total, 5);  // open, write, flush, close, rename at least

        bool saw_old = false;
        for (int crash_at = 0; crash_at <= total; crash_at++) {
            SCOPED_TRACE(testing::Message() << "crash at file call " << crash_at);
            std::string text = run(crash_at);
            const std::string old_text = old_line.empty() ? "<none>" : old_line;
            EXPECT_TRUE(text == old_text || text == new_line) << text;
            saw_old = saw_old || text == old_text;
            if (crash_at == total) {
                EXPECT_EQ(text, new_line) << "nothing was interrupted";
            }

            // The next process restores whatever line survived.
            if (text != "<none>") {
                AccAozResetForNewProcess();
                world.files = fake::WatchedFiles();
                EXPECT_EQ(StartSensor(fake::kFakeDeviceFd), 1);
                EXPECT_EQ(AccAozInstance().preTmpr, text == new_line ? 24.0f : 30.0f);
            }
        }
        EXPECT_TRUE(saw_old) << "an early crash keeps the old state";
    }
}

}  // namespace
