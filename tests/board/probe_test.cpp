// zcal-probe's report and verdict, against the simulator's chip through the seam.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "board/probe_sim.h"
#include "support/scratch_dir.h"

namespace {

// Fixture that gives each test a fresh scratch directory; the probe reads the scenario file from
// it, and, as the second test shows, a lookupaoz.dat placed there is reported under
// /data/misc/lookupaoz.dat.
class ProbeTest : public ::testing::Test {
  protected:
    // Writes text to a file of that name in the scratch directory, replacing any earlier one; a
    // failed open records a fatal failure and returns from Put before anything is written.
    void Put(const char *name, const std::string &text) {
        FILE *f = fopen((dir_ + "/" + name).c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs(text.c_str(), f);
        fclose(f);
    }
    // Runs the probe on |scenario| text; returns the report.
    std::string Run(const std::string &scenario, int *rc) {
        // The scenario always lands in chip.zsc, so a second Run overwrites the first scenario.
        Put("chip.zsc", scenario);
        char *buf = nullptr;
        size_t size = 0;
        // The memstream gathers the report in memory; buf and size hold the full text only after
        // fclose flushes it, which is why the string is built after the close.
        FILE *out = open_memstream(&buf, &size);
        std::string error;
        *rc = board::ProbeOnSimulator((dir_ + "/chip.zsc").c_str(), dir_.c_str(), out, &error);
        fclose(out);
        std::string report(buf, size);
        free(buf);
        // A FAIL verdict comes back through rc and the report, not through error, so error must
        // stay empty in every test, failing ones included.
        EXPECT_EQ("", error);
        return report;
    }
    support::ScratchDir scratch_;
    // Members initialize in declaration order, so scratch_ must stay above dir_ for its path to
    // exist when it is copied.
    const std::string dir_ = scratch_.path;
};

// Appending the newline makes the expected text match only where a report line ends, so a line
// with extra trailing words does not count.
bool Has(const std::string &report, const std::string &line) {
    return report.find(line + "\n") != std::string::npos;
}

TEST_F(ProbeTest, HealthyChipIsReportedAndPasses) {
    int rc = -1;
    std::string r = Run("reg 0x23 0x01\nreg 0x24 0x28\n", &rc);
    EXPECT_EQ(0, rc) << r;
    EXPECT_TRUE(
        Has(r, "chip info    result 0: \"KQB218T Chip sim\" (16 of 20 bytes): the supported chip"))
        << r;
    EXPECT_TRUE(Has(r, "status       result 0: word 2, bit 1 set: a sample is ready")) << r;
    EXPECT_TRUE(Has(r, "temperature  result 0: reading 0 = 25.000 C")) << r;
    EXPECT_TRUE(Has(r, "layout       result 0: 0: chip face up in the device (sensor_dir +1)"))
        << r;
    EXPECT_TRUE(
        Has(r, "registers    access step result 0; 0x23=0x01 0x24=0x28 0x25=0x00 0x26=0x00"))
        << r;
    EXPECT_TRUE(Has(r, "trim         AOZ field 0, AGZ field 0: one trim step = 0.062500 g")) << r;
    EXPECT_NE(std::string::npos,
              r.find("samples      50 of 50 cycles sampled in 1.000 s (50.0 Hz); "
                     "x mean +0.0000 g sd 0.0000 g; y mean +0.0000 g sd 0.0000 g; "
                     "z mean +1.0000 g sd 0.0000 g\n"))
        << r;
    // find is used rather than Has because the rest of this line after the opening parenthesis is
    // not pinned.
    EXPECT_NE(std::string::npos, r.find("AOZ file     /data/misc/lookupaoz.dat: none (")) << r;
    EXPECT_TRUE(Has(r, "result       OK: the driver answers as zcald needs")) << r;
}

TEST_F(ProbeTest, UpsideDownChipWithGainAndTheFileFitOrNot) {
    const char *chip = "layout 6\nreg 0x23 0x9E\nreg 0x24 0x56\nreg 0x25 0xA0\nreg 0x26 0x03\n";
    // The CRLF ending checks that a file written with Windows-style line ends still parses to all
    // 3 values.
    Put("lookupaoz.dat", "27.344000 138.000000 86.000000\r\n");
    int rc = -1;
    std::string r = Run(chip, &rc);
    EXPECT_EQ(0, rc) << r;
    EXPECT_TRUE(Has(r, "layout       result 0: 6: chip upside down in the device (sensor_dir -1)"))
        << r;
    EXPECT_TRUE(Has(r, "trim         AOZ field -89, AGZ field -3: one trim step = 0.056641 g"))
        << r;
    EXPECT_TRUE(
        Has(r,
            "AOZ file     /data/misc/lookupaoz.dat: \"27.344000 138.000000 86.000000\" (3 of 3 "
            "values): 27.344 C, 0x23=0x8A 0x24=0x56, field -94; fits the chip (the chip holds "
            "field -89)"))
        << r;
    // Bit 0 of 0x23 and bit 3 of 0x24 are other chip settings: this file is another chip's.
    Put("lookupaoz.dat", "25.000000 137.000000 94.000000\r\n");
    // The same chip with the second file still returns 0: a file that does not fit is reported but
    // is not a FAIL.
    r = Run(chip, &rc);
    EXPECT_EQ(0, rc) << r;
    EXPECT_NE(std::string::npos,
              r.find("; does NOT fit the chip (other settings differ): zcald deletes it\n"))
        << r;
}

TEST_F(ProbeTest, WrongIdentificationFailsWithTheReason) {
    int rc = -1;
    std::string r = Run("chip-id KQB219X Chip other\n", &rc);
    EXPECT_EQ(1, rc);
    EXPECT_TRUE(Has(
        r,
        "chip info    result 0: \"KQB219X Chip other\" (18 of 20 bytes): NOT the supported chip"))
        << r;
    EXPECT_TRUE(Has(r,
                    "result       FAIL: the identification does not begin with \"KQB218T Chip\": "
                    "zcald exits at start-up"))
        << r;
    EXPECT_EQ(std::string::npos, r.find("status ")) << r;  // nothing more is asked of another chip
}

TEST_F(ProbeTest, LayoutOutsideTheRangeFails) {
    int rc = -1;
    std::string r = Run("layout 9\n", &rc);
    EXPECT_EQ(1, rc);
    EXPECT_TRUE(Has(r, "layout       result 0: 9, outside 0..7")) << r;
    EXPECT_TRUE(Has(r, "result       FAIL: the layout is outside 0..7: zcald programs nothing"))
        << r;
}

}  // namespace
