// zcal-replay run as a process: output format, skipping, restarts, and the
// failure paths with their exit status.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

struct ReplayRun {
    int status = -1;
    std::vector<std::string> out;  // stdout lines
    std::string err;
};

std::string ReadAll(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Runs zcal-replay with args and the given standard input.
ReplayRun Replay(const std::string &args, const std::string &stdin_text = "") {
    support::ScratchDir dir;
    const std::string in = dir.File("in"), out = dir.File("out"), err = dir.File("err");
    std::ofstream(in) << stdin_text;
    const std::string cmd = std::string(ZCAL_REPLAY_LAUNCHER) + " '" + ZCAL_REPLAY_EXE + "' " +
                            args + " <'" + in + "' >'" + out + "' 2>'" + err + "'";
    ReplayRun r;
    const int st = system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = Lines(ReadAll(out));
    r.err = ReadAll(err);
    return r;
}

std::string Data(const char *name) {
    return std::string("'") + ZCAL_REPLAY_DATA + "/" + name + "'";
}

const char kHeader[] = "code,offset_z,settled_offset,z_out,z_counts";

TEST(ReplayTest, SkipsZerosHonoursRestartsAndPrintsHexFloats) {
    const ReplayRun r = Replay(Data("basic.csv"));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        kHeader,
        "0,0x0p+0,0x0p+0,0x1p+0,9807",    // level: tilt 1 g
        "0,0x0p+0,0x0p+0,0x1p+0,9807",    // face down, filter still positive
        "0,0x0p+0,0x0p+0,-0x1p+0,-9807",  // after the restart the filter starts afresh
        "0,0x0p+0,0x0p+0,0x1p-1,4903",    // 2 g on x: implausible, clamped to 0.5 g
    };
    EXPECT_EQ(r.out, expected);
    EXPECT_NE(r.err.find("tavrin acc restart"), std::string::npos) << r.err;
}

// 40 samples at exactly +2 g, then 40 at -2 g. The engine seeds offset 1 g
// from the default face on its first still point (no restart was asked), the
// flip to -2 g is a jump of 4 g: that call returns 0 and leaves the record.
// The next first point lies face down, so it is seeded from that face.
TEST(ReplayTest, StillRunSeedsOffsetAndJumpKeepsPreviousRecord) {
    const ReplayRun r = Replay(Data("still_then_jump.csv"));
    ASSERT_EQ(r.status, 0) << r.err;
    struct RunOf {
        int count;
        const char *line;
    } runs[] = {
        {28, "0,0x0p+0,0x0p+0,0x1p+0,9807"},       // filling, then 9 still calls
        {12, "1,0x1p+0,0x0p+0,0x1p+0,9807"},       // seeded: 2 - 1
        {20, "1,0x1p+0,0x0p+0,-0x1.8p+1,-29421"},  // moving: raw -2 minus 1
        {9, "1,0x1p+0,0x0p+0,-0x1p+0,-9807"},      // still again, tilt -1
        {1, "0,0x1p+0,0x0p+0,-0x1p+0,-9807"},      // jump: previous record
        {10, "1,-0x1p+0,0x0p+0,-0x1p+0,-9807"},    // new first point face down: -2 + 1
    };
    std::vector<std::string> expected = {kHeader};
    for (const RunOf &run : runs) {
        expected.insert(expected.end(), run.count, run.line);
    }
    EXPECT_EQ(r.out, expected);
}

TEST(ReplayTest, ReadsStandardInputWithOrWithoutDash) {
    for (const char *args : {"", "-"}) {
        const ReplayRun r = Replay(args, "0,0,-9807\n");
        EXPECT_EQ(r.status, 0) << args;
        const std::vector<std::string> expected = {kHeader, "0,0x0p+0,0x0p+0,-0x1p+0,-9807"};
        EXPECT_EQ(r.out, expected) << args;
    }
}

TEST(ReplayTest, AcceptsInt32ExtremesAndCrlf) {
    const ReplayRun r = Replay("-", "x,y,z\r\n2147483647,-2147483648,0\r\n 0 , 0 , 9807 \r\n");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 3u);
    EXPECT_EQ(r.out[0], kHeader);
}

TEST(ReplayTest, MalformedLineStopsWithItsNumberAndStatus2) {
    struct Case {
        const char *input;
        int line;
        size_t lines_printed;  // output lines before the failure, header included
    } cases[] = {
        {"0,0,9807\n1,2\n0,0,9807\n", 2, 2},
        {"1,2,3,0,5\n", 1, 1},
        {"1,2,x\n", 1, 1},
        {"1,,3\n", 1, 1},
        {"1,2,3,\n", 1, 1},
        {"1.5,0,0\n", 1, 1},
        {"2147483648,0,0\n", 1, 1},
        {"0,-2147483649,0\n", 1, 1},
        {"0,0,9807,2\n", 1, 1},
        {"0,0,9807,-1\n", 1, 1},
        {"# note\n\n0,0,9807\n0,0,9807,1\nx,y,z\n", 5, 3},  // header only first
        {"x,y,z,r\n", 1, 1},
    };
    for (const Case &c : cases) {
        const ReplayRun r = Replay("-", c.input);
        EXPECT_EQ(r.status, 2) << c.input;
        EXPECT_EQ(r.out.size(), c.lines_printed) << c.input;
        const std::string where = "<stdin>:" + std::to_string(c.line) + ": malformed line";
        EXPECT_NE(r.err.find(where), std::string::npos) << c.input << " -> " << r.err;
    }
}

TEST(ReplayTest, MissingFileIsStatus2WithNoOutput) {
    const ReplayRun r = Replay("/nonexistent/zcal/samples.csv");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("cannot open /nonexistent/zcal/samples.csv"), std::string::npos) << r.err;
}

}  // namespace
