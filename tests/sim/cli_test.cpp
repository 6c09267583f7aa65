// zcal-sim's command line, run in-process: options, the files a run leaves,
// the errors and their exit codes, and what it will not overwrite.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "device/catalogue.h"
#include "sim/cli.h"
#include "sim/report.h"
#include "tests/device/run_text.h"

namespace sim {
namespace {

using namespace device;
using device::test::FileExists;
using device::test::ReadFile;
using support::ScratchDir;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Drain(FILE *f) {
    rewind(f);
    std::string s = ReadRest(f);
    fclose(f);
    return s;
}

CliRun RunCli(const std::vector<std::string> &args) {
    std::vector<std::string> store = {"zcal-sim"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : store) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    CliRun r;
    r.status = SimCliMain(static_cast<int>(store.size()), argv.data(), out, err);
    r.out = Drain(out);
    r.err = Drain(err);
    return r;
}

void WriteFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

size_t CountLines(const std::string &s) {
    size_t n = 0;
    for (char c : s) {
        n += c == '\n';
    }
    return n;
}

// gnuplot out of reach for one test, PATH put back afterwards.
struct NoGnuplot {
    std::string saved;
    explicit NoGnuplot(const std::string &empty_dir) {
        saved = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", empty_dir.c_str(), 1);
    }
    ~NoGnuplot() { setenv("PATH", saved.c_str(), 1); }
};

TEST(SimCli, BadInputIsAClearErrorWithANonZeroExit) {
    ScratchDir dir;
    WriteFile(dir.File("bad.zsc"), "bias 0.1\n\n# fine so far\nat 5s turn sideways\n");
    WriteFile(dir.File("a-file"), "x");
    const std::string out = dir.File("out");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{"no-such-scenario", "-o", out},
         2,
         "zcal-sim: unknown scenario 'no-such-scenario' (zcal-sim --list names the built-in "
         "ones)\n"},
        {{"--scenario", dir.File("bad.zsc"), "-o", out},
         2,
         "zcal-sim: " + dir.File("bad.zsc") + ":4: unexpected 'sideways'\n"},
        {{dir.File("missing.zsc"), "-o", out},
         2,
         "zcal-sim: cannot read scenario file " + dir.File("missing.zsc") +
             ": No such file or directory\n"},
        {{"--frobnicate"}, 2, "zcal-sim: unknown option '--frobnicate' (see zcal-sim --help)\n"},
        {{"--duration=0s"},
         2,
         "zcal-sim: --duration needs a positive time such as 90s, 30m or 24h, not '0s'\n"},
        {{"--seed=12x"}, 2, "zcal-sim: --seed needs a whole number, not '12x'\n"},
        {{"--trace=yes"}, 2, "zcal-sim: --trace is on or off, not 'yes'\n"},
        {{"desk", "day"}, 2, "zcal-sim: one scenario at a time (see zcal-sim --help)\n"},
        {{"-o", dir.File("a-file")},
         1,
         "zcal-sim: output path " + dir.File("a-file") + " exists and is not a folder\n"},
        {{"-o", dir.File("a-file/sub")},
         1,
         "zcal-sim: cannot create output folder " + dir.File("a-file/sub") + ": Not a directory\n"},
    };
    for (const Case &c : cases) {
        CliRun r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.err, c.error) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    // None of them started a run in the default output folder.
    EXPECT_FALSE(FileExists(out));

    // A log that can't be written is an error, not a quiet loss.
    CliRun r = RunCli({"-q", "--force", "--log", "/dev/full", "-t", "2s", "-o", dir.File("o2")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zcal-sim: writing the log or the trace failed: No space left on device\n");
}

TEST(SimCli, NothingOfTheUsersIsOverwrittenUnlessAsked) {
    ScratchDir dir;
    const std::string out = dir.File("mine");
    mkdir(out.c_str(), 0777);
    WriteFile(out + "/summary.txt", "my notes\n");
    CliRun r = RunCli({"-q", "-t", "5s", "--trace=off", "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already holds files that zcal-sim did not write"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(out + "/summary.txt"), "my notes\n");

    WriteFile(dir.File("my.log"), "keep\n");
    r = RunCli({"-q", "-t", "5s", "-o", dir.File("o2"), "--log", dir.File("my.log")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zcal-sim: " + dir.File("my.log") +
                         " exists; pass --force to replace it, or name another --log\n");
    EXPECT_EQ(ReadFile(dir.File("my.log")), "keep\n");

    // A scenario that brings its own AOZ file must not replace one the user keeps.
    mkdir(dir.File("data").c_str(), 0777);
    WriteFile(dir.File("data/lookupaoz.dat"), "25.000000 1.000000 40.000000\r\n");
    r = RunCli(
        {"stale-file", "-q", "-t", "5s", "-o", dir.File("o3"), "--data-dir", dir.File("data")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pass --force to replace it"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir.File("data/lookupaoz.dat")), "25.000000 1.000000 40.000000\r\n");

    // Asked: the folder is written into, and the user's other files are left alone.
    WriteFile(out + "/notes.txt", "other\n");
    mkdir((out + "/data").c_str(), 0777);
    WriteFile(out + "/data/keep.txt", "mine too\n");
    WriteFile(out + "/data/lookupaoz.dat", "25.000000 1.000000 40.000000\r\n");
    r = RunCli({"-q", "-t", "5s", "--trace=off", "--force", "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(out + "/notes.txt"), "other\n");
    EXPECT_EQ(ReadFile(out + "/data/keep.txt"), "mine too\n");
    // The default data folder starts without an AOZ file: nothing restored.
    EXPECT_NE(ReadFile(out + "/summary.txt").find("start    no AOZ file"), std::string::npos);
    EXPECT_NE(ReadFile(out + "/summary.txt"), "my notes\n");
    // From now on the folder is zcal-sim's own and a new run refreshes it.
    r = RunCli({"-q", "-t", "5s", "--trace=off", "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(SimCli, ARunLeavesItsFilesAndTheTraceHasARowPerCycle) {
    ScratchDir dir;
    ScratchDir empty;
    NoGnuplot no_gnuplot(empty.path);
    const std::string out = dir.File("run");
    CliRun r = RunCli({"--scenario=desk", "--duration=30s", "--seed=9", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The daemon's own lines, stamped with the simulated time, on stdout and in the log.
    EXPECT_NE(r.out.find("[0:00:00.000] tavrin current sensor is kqb218t\n"), std::string::npos);
    const std::string log = ReadFile(out + "/daemon.log");
    EXPECT_EQ(log.rfind("[0:00:00.000] tavrin current sensor is kqb218t\n", 0), 0u);
    EXPECT_NE(r.out.find(log), std::string::npos);
    EXPECT_NE(r.out.find("seed 9: 30 s of device time"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(out + "/summary.txt"),
              r.out.substr(r.out.find("\nzcal-sim: scenario"),
                           r.out.find("files     ") - r.out.find("\nzcal-sim: scenario")));
    // 30 s at 50 Hz: a header and 1500 rows.
    const std::string trace = ReadFile(out + "/trace.csv");
    EXPECT_EQ(trace.rfind(kTraceHeader, 0), 0u);
    EXPECT_EQ(CountLines(trace), 1501u);
    // Without gnuplot the CSV is there, the script too, and the tool says how to draw it.
    EXPECT_TRUE(FileExists(out + "/plot.gp"));
    EXPECT_FALSE(FileExists(out + "/trace.png"));
    EXPECT_NE(r.out.find("gnuplot is not installed, so no PNG: install it (apt-get install "
                         "gnuplot-nox) and run: cd " +
                         out + " && gnuplot plot.gp"),
              std::string::npos)
        << r.out;

    // --trace=off: no CSV and no plot; --quiet: no log lines on stdout, still in the file.
    r = RunCli({"--duration=10s", "--trace=off", "--quiet", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(FileExists(out + "/trace.csv"));
    EXPECT_FALSE(FileExists(out + "/plot.gp"));
    EXPECT_EQ(r.out.find("tavrin"), std::string::npos);
    EXPECT_NE(ReadFile(out + "/daemon.log").find("tavrin current sensor is kqb218t"),
              std::string::npos);
    EXPECT_NE(r.out.find("(trace off)"), std::string::npos);

    // Folders missing above the output folder are made.
    r = RunCli({"-q", "-t", "2s", "--trace=off", "-o", dir.File("new/deeper/run")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir.File("new/deeper/run/summary.txt")));

    // --log elsewhere.
    r = RunCli({"-q", "-t", "2s", "--trace=off", "-o", out, "--log", dir.File("d.log")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadFile(dir.File("d.log")).find("tavrin current sensor is kqb218t"),
              std::string::npos);
}

TEST(SimCli, JsonIsOneObjectOnStdout) {
    ScratchDir dir;
    CliRun r = RunCli({"--json", "-t", "60s", "--seed", "3", "--trace=off", "-o", dir.File("j")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.front(), '{');
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
    EXPECT_EQ(CountLines(r.out), 1u);
    EXPECT_EQ(r.out.find("tavrin"), std::string::npos);  // no log lines mixed in
    for (const char *key :
         {"\"scenario\":\"desk\"", "\"seed\":3", "\"cycles\":3000", "\"true_bias_g\":0.2",
          "\"programmings\":[", "\"final_residual_g\":", "\"starts\":[", "\"restored\":"}) {
        EXPECT_NE(r.out.find(key), std::string::npos) << key;
    }
    EXPECT_EQ(ReadFile(dir.File("j/summary.json")), r.out);

    // Whatever an AOZ file holds, the object stays valid JSON: quotes and
    // control bytes escaped, UTF-8 kept, each byte that isn't UTF-8 as U+FFFD.
    WriteFile(dir.File("odd.zsc"), "duration 2s\naoz-file 25 \"\xff\xc3\xa9\t\xed\xa0\x80\n");
    r = RunCli({"--json", "--trace=off", "-o", dir.File("j2"), dir.File("odd.zsc")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bad = "\xef\xbf\xbd";  // U+FFFD
    EXPECT_NE(r.out.find("\"aoz_file\":\"25 \\\"" + bad + "\xc3\xa9\\t" + bad + bad + bad + "\""),
              std::string::npos)
        << r.out;
}

// --motion-stats measures instead of running: a table row per model started.
TEST(SimCli, MotionStatsPrintsARowPerModel) {
    ScratchDir dir;
    WriteFile(dir.File("m.zsc"),
              "duration 3m\nnoise chip\nhold for 1m  # in the hand\n"
              "at 90s walk in pocket for 1m\n");
    CliRun r = RunCli({"--motion-stats", "-o", dir.File("none"), dir.File("m.zsc")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(FileExists(dir.File("none")));
    EXPECT_EQ(CountLines(r.out), 6u) << r.out;
    EXPECT_NE(r.out.find("scenario m, seed 1, 3 min\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n| `hold for 1m` | 60 s | "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n| `at 90s walk in pocket for 1m` | 60 s | "), std::string::npos)
        << r.out;
}

// Still time under a second is given in hundredths, not as "over 0 s".
TEST(SimCli, ShortStillTimeIsNotRoundedAway) {
    RunResult r;
    r.still_all.Add(0.001);
    r.still_all.span_us = 120000;
    FILE *f = tmpfile();
    PrintSummary(f, r);
    rewind(f);
    char buf[4096];
    std::string text(buf, fread(buf, 1, sizeof buf, f));
    fclose(f);
    EXPECT_NE(text.find("max 0.0010 g over 0.12 s\n"), std::string::npos) << text;
}

TEST(SimCli, HelpAndListNameEverything) {
    CliRun r = RunCli({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *opt :
         {"--scenario", "--seed", "--duration", "--out", "--trace", "--data-dir", "--log",
          "--quiet", "--json", "--force", "--list", "--help", "--write-motion", "--motion-stats"}) {
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    }
    r = RunCli({"--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(CountLines(r.out), BuiltinScenarios().size());
    for (const BuiltinScenario &b : BuiltinScenarios()) {
        EXPECT_NE(r.out.find(std::string(b.name) + " "), std::string::npos) << b.name;
    }
}

}  // namespace
}  // namespace sim
