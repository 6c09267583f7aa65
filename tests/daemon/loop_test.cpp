// The polling loop against a scripted driver, engine and AOZ code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "support/fake_platform.h"
#include "tests/daemon/loop_doubles.h"

namespace {

using doubles::Get;

// Each test starts from reset doubles and daemon state, with a fake world (chip, clock, log)
// installed for the daemon to use; TearDown removes it.
class Loop : public ::testing::Test {
  protected:
    void SetUp() override {
        doubles::Reset();
        // Daemon state is reset before the world is installed, so nothing from an earlier test's
        // chip or script carries into this one.
        DaemonResetForNewProcess();
        world.Install();
    }
    void TearDown() override { fake::World::Uninstall(); }

    // ASSERT in a helper only returns from Start, so a failed start records a failure while the
    // test body goes on.
    void Start() { ASSERT_EQ(DaemonStart(&loop), 0); }
    void Cycles(int n) {
        for (int i = 0; i < n; ++i) {
            DaemonCycle(&loop);
        }
    }
    // count defaults to 1, so the fault hits only the next call of that command; a count of -1, as
    // in the last test, keeps it for every call.
    void Fail(uint32_t cmd, int result, int count = 1) {
        fake::FailCommand(&world.chip, cmd, result, count);
    }

    fake::World world;
    DaemonLoop loop;
};

// ---- start-up ----------------------------------------------------------

TEST_F(Loop, AcceptsTheChipAndLogsIt) {
    // Only the first 12 bytes are compared, so an id that continues past "KQB218T Chip" is still
    // accepted.
    memcpy(world.chip.chip_id, "KQB218T Chip rev B", 18);
    Start();
    EXPECT_EQ(world.chip.last_open_flags, 2);  // O_RDWR
    EXPECT_EQ(world.log.lines, std::vector<std::string>{"tavrin current sensor is kqb218t\n"});
    EXPECT_EQ(world.chip.closes, 0);
    EXPECT_EQ(loop.fd, fake::kFakeDeviceFd);
}

// 0 is a descriptor like any other: only a negative open result fails, and
// the AOZ code works on the same descriptor.
TEST_F(Loop, DescriptorZeroIsUsedLikeAnyOther) {
    world.chip.fd = 0;
    Start();
    EXPECT_EQ(loop.fd, 0);
    EXPECT_EQ(world.chip.closes, 0);
    Cycles(3);
    EXPECT_EQ(Get().Count("StartSensor(0)"), 1);
    EXPECT_EQ(Get().updates, 3);
    EXPECT_EQ(fake::CountCalls(world.chip, GSENSOR_IOCTL_SET_DATA), 3);
}

// Each row rebuilds the chip and injects its fault; start succeeds only for the accept message,
// and closes shows the descriptor is closed after a failed chip-info read or a wrong id, but not
// when the open itself failed or the chip was accepted.
TEST_F(Loop, StartUpFailuresExitWithMinusOne) {
    struct Case {
        const char *name;
        int open_result;
        const char *chip;
        size_t chip_len;
        int chip_info_result;
        const char *message;
        int closes;
    };
    const Case cases[] = {
        // The C library reports a failed open as -1 (the cause in errno).
        {"open fails", -13, "KQB218T Chip", 12, 0, " tavrin Open pointer device failed! -1\n", 0},
        {"chip info fails", fake::kFakeDeviceFd, "KQB218T Chip", 12, -5,
         "tavrin read chip info fail\n", 1},
        {"chip info positive is success", fake::kFakeDeviceFd, "KQB218T Chip", 12, 3,
         "tavrin current sensor is kqb218t\n", 0},
        {"name alone", fake::kFakeDeviceFd, "KQB218T", 7, 0,
         "tavrin current sensor is not kqb218t\n", 1},
        {"NUL within 12 bytes", fake::kFakeDeviceFd, "KQB218T\0Chip", 12, 0,
         "tavrin current sensor is not kqb218t\n", 1},
        {"other chip", fake::kFakeDeviceFd, "KQB218X Chip", 12, 0,
         "tavrin current sensor is not kqb218t\n", 1},
        {"last compared byte differs", fake::kFakeDeviceFd, "KQB218T Chiq", 12, 0,
         "tavrin current sensor is not kqb218t\n", 1},
        {"lower case", fake::kFakeDeviceFd, "kqb218t chip", 12, 0,
         "tavrin current sensor is not kqb218t\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        world.log.lines.clear();
        world.chip = fake::TestChip();
        if (c.open_result < 0) {
            device::ChipFailCommand(&world.chip, device::kCmdOpen, c.open_result, 1);
        }
        // Zeroing the whole id first keeps bytes of the default id from showing past chip_len,
        // which the "name alone" row relies on.
        memset(world.chip.chip_id, 0, sizeof world.chip.chip_id);
        memcpy(world.chip.chip_id, c.chip, c.chip_len);
        if (c.chip_info_result != 0) {
            Fail(GSENSOR_IOCTL_READ_CHIP_INFO, c.chip_info_result);
        }
        // Acceptance is derived from the expected message, so the table needs no separate column.
        bool accept = std::string(c.message) == "tavrin current sensor is kqb218t\n";
        EXPECT_EQ(DaemonStart(&loop), accept ? 0 : -1);
        EXPECT_EQ(world.log.lines, std::vector<std::string>{c.message});
        EXPECT_EQ(world.chip.closes, c.closes);
    }
}

// ---- status gate and sampling -------------------------------------------

TEST_F(Loop, FirstValidSampleRunsStartSensorOnceWithoutComparingStatus) {
    Start();
    world.chip.status = 3;  // differs from prev_status (0) on the very first cycle
    Cycles(3);
    const std::vector<std::string> want = {"StartSensor(77)", "Update", "Update", "Update"};
    EXPECT_EQ(Get().trace, want);
}

TEST_F(Loop, StartSensorSuccessRestartsBeforeTheFirstUpdate) {
    // 1 is the only StartSensor result that leads to Restart, as the next test checks for 0, -1
    // and 2.
    Get().start_sensor_result = 1;
    Start();
    Cycles(2);
    const std::vector<std::string> want = {"StartSensor(77)", "Restart", "Update", "Update"};
    EXPECT_EQ(Get().trace, want);
}

TEST_F(Loop, StartSensorResultOtherThanOneNeverRestarts) {
    for (int r : {0, -1, 2}) {
        // SetUp is called again so each value starts with fresh doubles and daemon state.
        SetUp();
        Get().start_sensor_result = r;
        Start();
        Cycles(3);
        EXPECT_EQ(Get().Count("Restart"), 0) << r;
        EXPECT_EQ(Get().Count("StartSensor(77)"), 1) << r;
    }
}

TEST_F(Loop, SamplesAreConvertedToG) {
    // The largest int32 count still converts without overflow: each axis is its counts divided by
    // 9807 counts per g.
    device::ChipHoldSample(&world.chip, {9807, -4903, 2147483647});
    Start();
    Cycles(1);
    ASSERT_EQ(Get().samples.size(), 1u);
    EXPECT_EQ(Get().samples[0].x, 1.0f);
    EXPECT_EQ(Get().samples[0].y, -4903.0f / 9807.0f);
    EXPECT_EQ(Get().samples[0].z, 2147483647.0f / 9807.0f);
}

TEST_F(Loop, StatusBitClearSamplesNothingButIsRemembered) {
    Start();
    // Status 2 has bit 1 set, the sample-ready bit, so the cycle samples; status 0 clears it and
    // the cycle idles.
    world.chip.status = 2;
    Cycles(1);
    world.chip.status = 0;  // 2 -> 0 -> 2 restarts the engine
    Cycles(1);
    world.chip.status = 2;
    Cycles(1);
    const std::vector<std::string> want = {"StartSensor(77)", "Update", "Restart", "Update"};
    EXPECT_EQ(Get().trace, want);
    // The idle cycle read no raw data and wrote nothing.
    EXPECT_EQ(fake::CountCalls(world.chip, GSENSOR_IOCTL_GET_RAW_DATA), 2);
    EXPECT_EQ(world.chip.set_data.size(), 2u);
}

TEST_F(Loop, StatusChangeWithBitStillSetRestarts) {
    Start();
    Cycles(2);
    // 3 keeps bit 1 set but differs from the remembered 2, so one Restart comes before the next
    // Update and the cycle after stays steady.
    world.chip.status = 3;
    Cycles(2);
    const std::vector<std::string> want = {"StartSensor(77)", "Update", "Update",
                                           "Restart",         "Update", "Update"};
    EXPECT_EQ(Get().trace, want);
}

TEST_F(Loop, SteadyStatusNeverRestarts) {
    Start();
    // 500 cycles at the default status never change it, so only updates accumulate.
    Cycles(500);
    EXPECT_EQ(Get().Count("Restart"), 0);
    EXPECT_EQ(Get().updates, 500);
}

TEST_F(Loop, FailedStatusReadIsSilentAndCountsAsZero) {
    Start();
    Cycles(1);
    // Both -1 and positive 1 fail a status read; the cycle then idles as if status were 0, and the
    // next good read of 2 differs from that 0 and restarts.
    for (int result : {-1, 1}) {
        Fail(GSENSOR_IOCTL_GET_STATUS, result);
        Cycles(2);
    }
    // Each failed read idles one cycle and the next good one restarts.
    const std::vector<std::string> want = {"StartSensor(77)", "Update",  "Restart",
                                           "Update",          "Restart", "Update"};
    EXPECT_EQ(Get().trace, want);
    EXPECT_EQ(world.log.lines.size(), 1u);  // only the start-up line
}

TEST_F(Loop, FailedRawReadBacksOffAndKeepsPrevStatus) {
    Start();
    Cycles(1);
    world.clock.sleeps.clear();
    world.chip.status = 6;
    Fail(GSENSOR_IOCTL_GET_RAW_DATA, 1);  // positive counts as failure here
    world.log.lines.clear();
    Cycles(1);
    EXPECT_EQ(world.log.lines,
              std::vector<std::string>{" tavrin tavrin pointer failed to get raw data !\n"});
    // A failed raw read sleeps a flat 50000 us instead of pacing to the 20 ms period.
    EXPECT_EQ(world.clock.sleeps, std::vector<uint32_t>{50000});
    EXPECT_EQ(fake::CountCalls(world.chip, GSENSOR_IOCTL_GET_TEMPERATURE),
              1);  // not read this time
    // prev_status stays at 2 because the cycle stopped before the point where the status is
    // remembered.
    EXPECT_EQ(loop.prev_status, 2);
    // The next cycle compares 6 with 2, the last cycle that ran to its end.
    Cycles(1);
    EXPECT_EQ(Get().trace.back(), "Update");
    EXPECT_EQ(Get().trace[Get().trace.size() - 2], "Restart");
}

TEST_F(Loop, FailedRawReadBeforeFirstSampleKeepsFirstSamplePending) {
    Start();
    // Three failing raw reads: no cycle reaches the engine, so StartSensor still waits for the
    // first good sample.
    Fail(GSENSOR_IOCTL_GET_RAW_DATA, -1, 3);
    Cycles(3);
    EXPECT_TRUE(Get().trace.empty());
    Cycles(1);
    EXPECT_EQ(Get().trace, (std::vector<std::string>{"StartSensor(77)", "Update"}));
}

TEST_F(Loop, AllZeroSampleIsSkippedAndDoesNotConsumeFirstSample) {
    Start();
    device::ChipHoldSample(&world.chip, {0, 0, 0});
    device::ChipHoldTemperature(&world.chip, 10);
    Cycles(2);
    EXPECT_TRUE(Get().trace.empty());
    EXPECT_TRUE(world.chip.set_data.empty());
    EXPECT_EQ(fake::CountCalls(world.chip, GSENSOR_IOCTL_GET_TEMPERATURE), 2);  // still read
    // The temperature is kept even though the sample was skipped.
    EXPECT_EQ(loop.tmpr_raw, 10);
    device::ChipHoldSample(&world.chip, {0, 0, 1});
    Cycles(1);
    EXPECT_EQ(Get().trace, (std::vector<std::string>{"StartSensor(77)", "Update"}));
}

// Only {0, 0, 0} is skipped: a device on its edge reads z = 0 and is sampled.
TEST_F(Loop, ZeroZAloneIsAValidSample) {
    Start();
    // A z of 0.5 g is written back as 4903 counts: 0.5 * 9807 = 4903.5, truncated.
    Get().results = {{0.0f, 0.0f, 0.5f}};
    for (const AccDataRecord raw : {AccDataRecord{9807, 0, 0}, AccDataRecord{0, -9807, 0}}) {
        device::ChipHoldSample(&world.chip, raw);
        Cycles(1);
    }
    EXPECT_EQ(Get().updates, 2);
    ASSERT_EQ(Get().samples.size(), 2u);
    EXPECT_EQ(Get().samples[0].x, 1.0f);
    EXPECT_EQ(Get().samples[1].y, -1.0f);
    ASSERT_EQ(world.chip.set_data.size(), 2u);
    EXPECT_EQ(world.chip.set_data[1].z, 4903);
}

// ---- temperature --------------------------------------------------------

TEST_F(Loop, AozHandleGetsTheLastDeliveredTemperature) {
    // Code 2 on every call runs AozHandle each cycle, with the second field of the stored result
    // as its offset, here 0.05.
    Get().codes = {2};
    Get().results = {{0.1f, 0.05f, 1.0f}};
    Start();
    // No successful temperature read yet: 25.0.
    Fail(GSENSOR_IOCTL_GET_TEMPERATURE, 1);
    Cycles(1);
    // Reading 0xFF converts to 24.414 C.
    device::ChipHoldTemperature(&world.chip, 0xFF);
    Cycles(1);
    Fail(GSENSOR_IOCTL_GET_TEMPERATURE, -1);
    world.log.lines.clear();
    Cycles(1);  // keeps 0xFF, not whatever the failed call left in its record
    EXPECT_EQ(world.log.lines,
              std::vector<std::string>{" tavrin tavrin pointer failed to get tempture !\n"});
    EXPECT_EQ(Get().aoz_tmpr, (std::vector<float>{25.0f, 24.414f, 24.414f}));
    EXPECT_EQ(Get().trace[2], "AozHandle(25,0.05)");
}

// ---- engine results and AOZ ---------------------------------------------

TEST_F(Loop, AozHandleOnlyOnCodeTwoAndRestartOnlyOnOne) {
    // Engine codes 0 and 1 run no AozHandle and do not restart by themselves; from the third call,
    // code 2 runs AozHandle each cycle, whose result 1 restarts and -1 does not.
    Get().codes = {0, 1, 2, 2, 2};
    Get().results = {{0.0f, 0.0f, 1.0f}, {0.1f, 0.0f, 1.0f}, {0.1f, 0.1f, 1.0f}};
    Start();
    Cycles(3);
    Get().aoz_result = 1;
    Cycles(1);
    Get().aoz_result = -1;
    Cycles(1);
    const std::vector<std::string> want = {
        "StartSensor(77)",   "Update",  "Update", "Update",           "AozHandle(25,0.1)", "Update",
        "AozHandle(25,0.1)", "Restart", "Update", "AozHandle(25,0.1)"};
    EXPECT_EQ(Get().trace, want);
    // The restart cycle still writes back.
    EXPECT_EQ(world.chip.set_data.size(), 5u);
}

TEST_F(Loop, OneCycleCanRestartTwice) {
    Get().codes = {1, 2};
    // The first cycle's code 1 neither restarts nor calls AozHandle; in the second, the status
    // change restarts before Update and AozHandle's 1 restarts again after it.
    Get().results = {{0.1f, 0.0f, 1.0f}, {0.1f, 0.2f, 1.0f}};
    Get().aoz_result = 1;
    Start();
    Cycles(1);
    world.chip.status = 3;
    Cycles(1);
    const std::vector<std::string> want = {"StartSensor(77)",   "Update", "Restart", "Update",
                                           "AozHandle(25,0.2)", "Restart"};
    EXPECT_EQ(Get().trace, want);
}

TEST_F(Loop, WriteBackRepeatsLastStoredZOut) {
    Get().codes = {1, 0, 1};
    // The second result is not stored, so its 9 g never reaches the chip: write-back repeats
    // 0.99999 g as 9806 counts, then -1 g gives -9807.
    Get().results = {{0.1f, 0.0f, 0.99999f}, {9.f, 9.f, 9.f}, {0.1f, 0.0f, -1.0f}};
    Get().store = {true, false, true};  // the second call is an orientation jump
    Start();
    Cycles(3);
    ASSERT_EQ(world.chip.set_data.size(), 3u);
    EXPECT_EQ(world.chip.set_data[0].z, 9806);
    EXPECT_EQ(world.chip.set_data[1].z, 9806);
    EXPECT_EQ(world.chip.set_data[2].z, -9807);
    for (const AccDataRecord &r : world.chip.set_data) {
        EXPECT_EQ(r.x, 0);
        EXPECT_EQ(r.y, 0);
    }
}

TEST_F(Loop, WriteBackBeforeAnyStoreIsZero) {
    // With nothing ever stored, the written z is 0.
    Get().store = {false};
    Start();
    Cycles(1);
    ASSERT_EQ(world.chip.set_data.size(), 1u);
    EXPECT_EQ(world.chip.set_data[0].z, 0);
}

TEST_F(Loop, FailedSetDataIsLoggedAndTheLoopGoesOn) {
    Start();
    world.log.lines.clear();
    Fail(GSENSOR_IOCTL_SET_DATA, -22);
    // The clock moves 3 ms in the cycle, so pacing sleeps 20000 - 3000 = 17000 us even after the
    // failed write.
    world.clock.reading_us = 3000;
    Cycles(1);
    EXPECT_EQ(world.log.lines, std::vector<std::string>{" tavrin acc set data failed!\n"});
    EXPECT_EQ(world.clock.sleeps, std::vector<uint32_t>{17000});  // pacing still runs
    world.log.lines.clear();
    Fail(GSENSOR_IOCTL_SET_DATA, 5);  // positive: success for a write
    Cycles(1);
    EXPECT_TRUE(world.log.lines.empty());
}

// ---- pacing and cycle order ----------------------------------------------

TEST_F(Loop, CycleIssuesCommandsInOrderAndPacesTo20ms) {
    Start();
    world.chip.calls.clear();
    world.clock.reading_us = 1500;  // the clock moves 1.5 ms during the work
    Cycles(1);
    const std::vector<uint32_t> want = {GSENSOR_IOCTL_GET_STATUS, GSENSOR_IOCTL_GET_RAW_DATA,
                                        GSENSOR_IOCTL_GET_TEMPERATURE, GSENSOR_IOCTL_SET_DATA};
    EXPECT_EQ(world.chip.calls, want);
    // 20000 - 1500 = 18500 us, the rest of the 20 ms period.
    EXPECT_EQ(world.clock.sleeps, std::vector<uint32_t>{18500});
}

TEST_F(Loop, SlowOrInstantCyclesDoNotSleep) {
    Start();
    // Zero elapsed and the full 20000 us both give no sleep, as DaemonPacingSleepUs returns 0 for
    // each.
    world.clock.reading_us = 0;
    Cycles(1);
    world.clock.reading_us = 20000;
    Cycles(1);
    EXPECT_TRUE(world.clock.sleeps.empty());
}

TEST_F(Loop, KeepsRunningUnderPersistentFailures) {
    Start();
    world.log.lines.clear();
    Fail(GSENSOR_IOCTL_GET_RAW_DATA, -1, -1);
    Cycles(100);
    // Each of the 100 cycles logs once, and the descriptor is neither reopened nor closed.
    EXPECT_EQ(world.log.Count(" tavrin tavrin pointer failed to get raw data !\n"), 100);
    EXPECT_EQ(world.chip.opens, 1);
    EXPECT_EQ(world.chip.closes, 0);
    world.chip.faults.clear();
    // Persistent status failures are silent and make every cycle idle, so Update never runs.
    Fail(GSENSOR_IOCTL_GET_STATUS, -1, -1);
    world.log.lines.clear();
    Cycles(100);
    EXPECT_TRUE(world.log.lines.empty());
    EXPECT_EQ(Get().updates, 0);
}

}  // namespace
