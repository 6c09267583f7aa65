// The chip server's command handling: the buffers each command moves through
// the kernel, the answers, and what it records for the board checks.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "board/chipd.h"
#include "gsensor/gsensor.h"
#include "support/scratch_dir.h"

namespace {

// A still chip with a +0.25 g bias, turned over at 1 s, its status read
// failing from 2 s to 3 s.
const char kScenario[] =
    "bias 0.25\n"
    "at 1s turn over 0.2s\n"
    "at 2s fault status 5 for 1s\n";

bool LoadText(board::Chipd *d, const support::ScratchDir &dir, const char *text,
              std::string *error) {
    std::string path = dir.File("chip.zsc");
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        *error = "cannot write " + path;
        return false;
    }
    fputs(text, f);
    fclose(f);
    return board::ChipdLoad(d, path.c_str(), error);
}

TEST(ChipdBuffers, EachCommandMovesWhatTheRealDriverCopies) {
    board::IoctlBuffers b;
    ASSERT_TRUE(board::ChipdBuffers(GSENSOR_IOCTL_READ_CHIP_INFO, &b));
    EXPECT_EQ(0u, b.in);
    EXPECT_EQ(20u, b.out);  // not the 4 of the code's size field
    ASSERT_TRUE(board::ChipdBuffers(GSENSOR_IOCTL_READ_REG, &b));
    EXPECT_EQ(4u, b.in);  // the address goes in, the value comes out
    EXPECT_EQ(4u, b.out);
    ASSERT_TRUE(board::ChipdBuffers(GSENSOR_IOCTL_SET_DATA, &b));
    EXPECT_EQ(12u, b.in);
    EXPECT_EQ(0u, b.out);
    ASSERT_TRUE(board::ChipdBuffers(GSENSOR_IOCTL_GET_RAW_DATA, &b));
    EXPECT_EQ(0u, b.in);
    EXPECT_EQ(12u, b.out);
    EXPECT_FALSE(board::ChipdBuffers(0x80048503u, &b));
}

class ChipdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadText(&d_, dir_, kScenario, &error)) << error;
        console_ = tmpfile();
        d_.console = console_;
        board::ChipdOpen(&d_);
    }
    void TearDown() override { fclose(console_); }
    int Cmd(uint32_t code, const void *in, void *out) {
        return board::ChipdCommand(&d_, code, in, out, t_us_ += 1000);
    }
    void WriteReg(uint8_t reg, uint8_t value) {
        RegRecord r = {{reg, value, 0, 0}};
        EXPECT_EQ(0, Cmd(GSENSOR_IOCTL_WRITE_REG, &r, nullptr));
    }
    uint8_t ReadReg(uint8_t reg) {
        RegRecord r = {{reg, 0, 0, 0}};
        unsigned char out[4] = {};
        EXPECT_EQ(0, Cmd(GSENSOR_IOCTL_READ_REG, &r, out));
        return out[0];
    }
    void Sample() {
        AccDataRecord r;
        EXPECT_EQ(0, Cmd(GSENSOR_IOCTL_GET_RAW_DATA, nullptr, &r));
    }
    std::string Console() {
        std::string s;
        rewind(console_);
        char buf[256];
        while (fgets(buf, sizeof buf, console_)) {
            s += buf;
        }
        return s;
    }
    support::ScratchDir dir_;
    board::Chipd d_;
    FILE *console_ = nullptr;
    int64_t t_us_ = 0;
};

TEST_F(ChipdTest, ChipInfoFillsTwentyBytesAndStatusCallsAreCounted) {
    unsigned char out[20];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(0, Cmd(GSENSOR_IOCTL_READ_CHIP_INFO, nullptr, out));
    EXPECT_EQ(0, memcmp(out, "KQB218T Chip sim\0\0\0\0", 20));
    GsensorStatusRecord st;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(0, Cmd(GSENSOR_IOCTL_GET_STATUS, nullptr, &st));
    }
    EXPECT_EQ(3u, d_.status_calls);
    EXPECT_EQ(2, st.word);
}

TEST_F(ChipdTest, PeriodsAreSortedByHowFarTheyRunOver20Ms) {
    GsensorStatusRecord st;
    // Over by 0, 100, 101, 400, 401, 2000 and 2001 us; then a new session,
    // whose first call is no period.
    for (int64_t t : {100000, 120000, 140100, 160201, 180601, 201002, 223002, 245003}) {
        board::ChipdCommand(&d_, GSENSOR_IOCTL_GET_STATUS, nullptr, &st, t);
    }
    board::ChipdOpen(&d_);
    board::ChipdCommand(&d_, GSENSOR_IOCTL_GET_STATUS, nullptr, &st, 300000);
    const uint64_t want[board::kOverrunBuckets] = {2, 2, 1, 1, 1};
    for (int i = 0; i < board::kOverrunBuckets; i++) {
        EXPECT_EQ(want[i], d_.overruns[i]) << "bucket " << i;
    }
}

TEST_F(ChipdTest, TheScenarioPlaysAtTheTimesOfTheCalls) {
    AccDataRecord r;
    GsensorStatusRecord st;
    EXPECT_EQ(0, board::ChipdCommand(&d_, GSENSOR_IOCTL_GET_RAW_DATA, nullptr, &r, 900000));
    EXPECT_EQ(12259, r.z);  // 9807 x (1 + 0.25), face up
    // Halfway through the turn, 1.1 s: pitch 90, Z holds only the bias.
    EXPECT_EQ(0, board::ChipdCommand(&d_, GSENSOR_IOCTL_GET_RAW_DATA, nullptr, &r, 1100000));
    EXPECT_EQ(9807, r.y);
    EXPECT_EQ(2452, r.z);
    EXPECT_EQ(0, board::ChipdCommand(&d_, GSENSOR_IOCTL_GET_RAW_DATA, nullptr, &r, 1500000));
    EXPECT_EQ(-7355, r.z);  // face down: 9807 x (-1 + 0.25)
    EXPECT_EQ(0, board::ChipdCommand(&d_, GSENSOR_IOCTL_GET_STATUS, nullptr, &st, 1999999));
    EXPECT_EQ(5, board::ChipdCommand(&d_, GSENSOR_IOCTL_GET_STATUS, nullptr, &st, 2000000));
    EXPECT_EQ(5, board::ChipdCommand(&d_, GSENSOR_IOCTL_GET_STATUS, nullptr, &st, 2999999));
    EXPECT_EQ(0, board::ChipdCommand(&d_, GSENSOR_IOCTL_GET_STATUS, nullptr, &st, 3000000));
}

TEST(ChipdScenario, RestartsAndRebootsAreTheBoardsNotTheServers) {
    support::ScratchDir dir;
    board::Chipd d;
    std::string error;
    ASSERT_TRUE(LoadText(&d, dir, "at 1s reg 0x23 0x05\n", &error)) << error;
    EXPECT_TRUE(device::PlayerServable(d.player, &error)) << error;
    // Loaded all the same (zcal-probe-sim looks at any scenario's chip).
    ASSERT_TRUE(LoadText(&d, dir, "at 1s turn\nat 5s reboot\n", &error)) << error;
    EXPECT_FALSE(device::PlayerServable(d.player, &error));
    EXPECT_EQ(0u, error.find("2: "));
    ASSERT_TRUE(LoadText(&d, dir, "datadir missing\n", &error)) << error;
    EXPECT_FALSE(device::PlayerServable(d.player, &error));
}

TEST_F(ChipdTest, ProgrammingIsAnnouncedRecordedAndRestartsTheNextSample) {
    Sample();
    // StartSensor's restore: access, 0x23, 0x24, access, writes. Not a programming.
    WriteReg(0x0E, 0xA7);
    ReadReg(0x23);
    ReadReg(0x24);
    WriteReg(0x0E, 0xA7);
    WriteReg(0x23, 0xF5);
    WriteReg(0x24, 0x2F);
    Sample();
    Sample();
    // AccAozHandle: ReadAOZReg (0x23..0x26), then the access step that opens the writes.
    WriteReg(0x0E, 0xA7);
    for (uint8_t r = 0x23; r <= 0x26; r++) {
        ReadReg(r);
    }
    WriteReg(0x0E, 0xA7);
    WriteReg(0x23, 0x09);
    WriteReg(0x24, 0x28);
    Sample();

    ASSERT_EQ(1u, d_.samples.size());
    const auto &s = d_.samples[0];
    ASSERT_EQ(4u, s.size());
    EXPECT_EQ(1, s[0].restart);  // restored before its first sample's engine call
    EXPECT_EQ(0, s[1].restart);
    EXPECT_EQ(0, s[2].restart);
    EXPECT_EQ(1, s[3].restart);  // the engine restarts after the programming
    ASSERT_EQ(1u, d_.programmings.size());
    const board::Programming &p = d_.programmings[0];
    EXPECT_EQ(1, p.session);
    EXPECT_EQ(2u, p.sample);
    EXPECT_EQ(0xF5, p.read[0]);
    EXPECT_EQ(0x2F, p.read[1]);
    EXPECT_EQ(0x09, p.low);
    EXPECT_EQ(0x28, p.high);
    std::string c = Console();
    EXPECT_NE(std::string::npos, c.find("chipd: open #1 (1 open)\n"));
    EXPECT_NE(std::string::npos, c.find("chipd: reg 0x24 <- 0x2F result 0\n"));
    EXPECT_NE(std::string::npos, c.find("chipd: programming start #1 at "));
    // Exactly one programming start: the restore's access steps are not one.
    EXPECT_EQ(c.find("programming start"), c.rfind("programming start"));
}

TEST_F(ChipdTest, RecordsAreWrittenForReplay) {
    Sample();
    ASSERT_TRUE(board::ChipdWriteRecords(d_, dir_.path.c_str()));
    std::string path = dir_.File("samples-1.csv");
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(nullptr, f);
    char line[64];
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("x,y,z,restart\n", line);
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    const auto &s = d_.samples[0][0];
    char want[64];
    snprintf(want, sizeof want, "%d,%d,%d,0\n", s.x, s.y, s.z);
    EXPECT_STREQ(want, line);
    fclose(f);
}

TEST(ChipdUnknown, AnUnknownCodeIsNotATty) {
    board::Chipd d;
    EXPECT_EQ(-25, board::ChipdCommand(&d, 0x80048503u, nullptr, nullptr, 0));
}

}  // namespace
