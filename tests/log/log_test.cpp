// zcal-log: reading the log formats (other processes, wrapped and bad lines),
// the story against zcal-sim's own account of its runs and a virtual board's
// log, the flags at their boundaries, and the command's outputs.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log_texts.h"
#include "support/scratch_dir.h"
#include "tools/log/log_lines.h"
#include "tools/log/story.h"

namespace {

using zlog::BuildStory;
using zlog::ReadLog;
using zlog::ReadLogLines;
using zlog::Story;

// Wraps the text in a stream for ReadLogLines.
ReadLog Read(const std::string &text) {
    std::istringstream in(text);
    return ReadLogLines(in);
}

std::string Slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The kinds of the story's events, in order.
std::vector<std::string> Kinds(const Story &s) {
    std::vector<std::string> k;
    for (const zlog::Event &e : s.events) {
        k.push_back(e.kind);
    }
    return k;
}

// Counts the story's flags of one kind.
int CountFlags(const Story &s, const std::string &kind) {
    int n = 0;
    for (const zlog::Flag &f : s.flags) {
        n += f.kind == kind;
    }
    return n;
}

// The same short story in the logcat formats: pid 812 starts without a
// file, programs 0 -> -3 and saves. Other processes talk in between; the save
// line is wrapped by the viewer, so is another process's line; line 9 has a
// broken time and line 12 is no log line at all.
const char *kThreadtime =
    "--------- beginning of main\n"
    "12-09 10:00:00.100   640   655 I ActivityManager: Start proc 812:zcald/1000\n"
    "12-09 10:00:00.120   812   812 E zcald   : tavrin current sensor is kqb218t\n"
    "12-09 10:00:00.121   812   812 E zcald   : tavaoz StartSensor --- \n"
    "12-09 10:00:00.122   812   812 E         : tavaoz StartSensor read aoz from file failed!!! \n"
    "12-09 10:00:21.440   812   812 E zcald   : tavaoz AccAozHandle go into AccAozHandle\n"
    "12-09 10:00:21.441   901   930 W SensorService: a line that a narrow viewer wr\n"
    "apped in two\n"
    "12-09 10:0x:21.441   812   812 E zcald   : tavaoz sensor_dir = 1 sensor_layout= 0 \n"
    "12-09 10:00:21.442   812   812 E zcald   : tavaoz AccAozHandle write aoz with offset = "
    "0.195632 "
    "temperature = 25.000000\n"
    "12-09 10:00:21.443   812   812 E zcald   : tavaoz ReadAOZReg AOZ_initial = 0\t AGZ_value = "
    "0\t\n"
    "@@@ not a log line @@@\n"
    "12-09 10:00:21.444   812   812 E zcald   : tavaoz GetAOZLowHigh AOZ_low = 245 <-> 0xf5 "
    "AOZ_high = "
    "47 <-> 0x2f\n"
    "12-09 10:00:21.445   812   812 E zcald   : tavaoz WriteAOZReg reg23 = 0xf5\t reg24 = 0x2f\t\n"
    "12-09 10:00:21.446   812   812 E zcald   : tavaoz SaveAOZData tmpr = 25.000000\t AOZ_low = 2\n"
    "45.000000\t AOZ_high = 47.000000\t\n"
    "12-09 10:00:21.447   812   812 E zcald   : tavrin acc restart \n";

TEST(LogFormats, HandMadeLogcatWithOtherProcessesWrappedAndBadLines) {
    ReadLog log = Read(kThreadtime);
    EXPECT_EQ(log.format, zlog::Format::kThreadtime);
    // 17 physical lines, counting the header and both wrapped continuations.
    EXPECT_EQ(log.lines, 17);
    // Ten lines of pid 812, including the one with an empty tag. The line with the broken time is
    // not among them.
    EXPECT_EQ(log.zcald.size(), 10u);
    EXPECT_EQ(log.other_lines, 3);  // ActivityManager, SensorService and its wrapped part
    // The continuation "45.000000 ..." joins the save line before it, restoring AOZ_low = 245. The
    // SensorService continuation is not joined and counts as another process's line.
    EXPECT_EQ(log.joined, 1);
    ASSERT_EQ(log.bad.size(), 2u);
    EXPECT_EQ(log.bad[0].line_no, 9);
    EXPECT_EQ(log.bad[0].why, "starts like a log line but does not parse");
    EXPECT_EQ(log.bad[1].line_no, 12);
    EXPECT_EQ(log.bad[1].why, "no log line, and the zcald line before it is whole");

    Story s = BuildStory(log);
    ASSERT_EQ(s.processes.size(), 1u);
    EXPECT_EQ(s.processes[0].pid, 812);
    EXPECT_EQ(s.processes[0].restore, "no file");
    EXPECT_EQ(s.processes[0].engine_restarts, 1);
    // The failed file read makes the restore "no file". "tavrin acc restart" counts as one engine
    // restart, not as an event.
    EXPECT_EQ(Kinds(s), (std::vector<std::string>{"start", "restore", "programmed", "save"}));
    const zlog::Event &prog = s.events[2];
    // The programming takes the time of the AccAozHandle entry line, not that of the register
    // write.
    EXPECT_EQ(prog.time_text, "12-09 10:00:21.440");
    EXPECT_EQ(prog.field_before, 0);
    // 0xf5/0x2f decodes to field −3, the same bytes named in the comment before LogFlags.
    EXPECT_EQ(prog.field_after, -3);
    EXPECT_DOUBLE_EQ(prog.offset_g, 0.195632);
    EXPECT_EQ(s.events[3].text, "saved 25.000000 C, 0x23=245, 0x24=47");
    EXPECT_EQ(s.events[3].line_no, 15);  // the first of its two lines
    EXPECT_TRUE(s.unknown.empty());
    ASSERT_EQ(s.flags.size(), 1u);
    // A move of 3 steps is flagged. LogFlags shows that a move of 2 is not.
    EXPECT_EQ(s.flags[0].text, "the trim moved by 3 steps at once (field 0 -> -3)");
}

TEST(LogFormats, BriefAndBugReportTellTheSameStory) {
    // brief: no times, so nothing that needs them is judged.
    const std::string brief =
        "I/ActivityManager(  640): Start proc 812:zcald/1000\n"
        "E/zcald   (  812): tavrin current sensor is kqb218t\n"
        "E/        (  812): tavaoz StartSensor read aoz from file failed!!! \n"
        "E/zcald   (  812): tavaoz AccAozHandle go into AccAozHandle\n"
        "E/zcald   (  812): tavaoz AccAozHandle write aoz with offset = 0.195632 temperature = "
        "25.000000\n"
        "E/zcald   (  812): tavaoz ReadAOZReg AOZ_initial = 0\t AGZ_value = 0\t\n"
        "E/zcald   (  812): tavaoz GetAOZLowHigh AOZ_low = 245 <-> 0xf5 AOZ_high = 47 <-> 0x2f\n"
        "E/zcald   (  812): tavaoz WriteAOZReg reg23 = 0xf5\t reg24 = 0x2f\t\n"
        "E/zcald   (  812): tavaoz SaveAOZData tmpr = 25.000000\t AOZ_low = 245.000000\t AOZ_high "
        "= "
        "47.000000\t\n";
    ReadLog b = Read(brief);
    EXPECT_EQ(b.format, zlog::Format::kBrief);
    Story sb = BuildStory(b);
    // The events are the same, only without times.
    EXPECT_FALSE(sb.timed);
    EXPECT_EQ(Kinds(sb), (std::vector<std::string>{"start", "restore", "programmed", "save"}));
    EXPECT_EQ(sb.processes[0].pid, 812);

    // A bug report: only its logcat sections are read (with the uid column);
    // the dumpsys lines around them are no bad lines.
    std::string report =
        "========================================================\n"
        "== dumpstate: 2026-12-09 10:05:00\n"
        "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n"
        "12-09 10:00:00.120  1000   812   812 E zcald   : tavrin current sensor is kqb218t\n"
        "12-09 10:00:00.122  1000   812   812 E         : tavaoz StartSensor read aoz from file "
        "failed!!! \n"
        "------ 0.101s was the duration of 'SYSTEM LOG' ------\n"
        "------ DUMPSYS (/system/bin/dumpsys) ------\n"
        "Sensor List: junk that is no log\n";
    ReadLog r = Read(report);
    // Only the SYSTEM LOG section is read. The dumpsys text after it is neither a zcald line nor a
    // bad line.
    EXPECT_TRUE(r.bug_report);
    EXPECT_EQ(r.zcald.size(), 2u);
    EXPECT_TRUE(r.bad.empty());
    Story sr = BuildStory(r);
    // The section ends before any programming.
    EXPECT_EQ(Kinds(sr), (std::vector<std::string>{"start", "restore"}));
}

// --- flags, on logs made of the daemon's own texts (zcal-sim's form)
struct LogMaker {
    std::string text;
    // In a member function the implicit this is argument 1, so the format is argument 3 and its
    // values start at 4. The compiler can then check each ZCAL_LOG_* text against its values.
    void Line(double t, const char *fmt, ...) __attribute__((format(printf, 3, 4))) {
        char msg[256], stamp[32];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(msg, sizeof msg, fmt, ap);
        va_end(ap);
        // Rounds seconds to the nearest millisecond. For example, 3661.5 s is 3661500 ms, stamped
        // "[1:01:01.500] ".
        const long ms = static_cast<long>(t * 1000 + 0.5);
        snprintf(stamp, sizeof stamp, "[%ld:%02ld:%02ld.%03ld] ", ms / 3600000, ms / 60000 % 60,
                 ms / 1000 % 60, ms % 1000);
        std::string m = msg;
        // Some texts end in a newline. It is dropped so each call adds exactly one line.
        if (!m.empty() && m.back() == '\n') {
            m.pop_back();
        }
        text += stamp + m + "\n";
    }
    // Without a file it logs the failed open and load, giving restore "no file". With one, it logs
    // the loaded values at 25 C and the write of those bytes.
    void Start(double t, bool file, int low = 0, int high = 0) {
        Line(t, ZCAL_LOG_IS_KQB218T);
        Line(t, ZCAL_LOG_START_SENSOR);
        if (!file) {
            Line(t, ZCAL_LOG_FAIL_TO_OPEN, "LoadAOZData", "/data/misc/lookupaoz.dat");
            Line(t, ZCAL_LOG_LOAD_FAILED);
            return;
        }
        Line(t, ZCAL_LOG_LOAD_SUCCEEDED);
        Line(t, ZCAL_LOG_LOADED_VALUES, 25.0, low, high);
        Line(t, ZCAL_LOG_WROTE_AOZ, low, high);
    }
    // A programming from field |before| to the bytes low/high; |save_fails|
    // logs a failed write before the save line.
    void Program(double t, int before, int low, int high, bool save_fails = false) {
        Line(t, ZCAL_LOG_HANDLE_ENTER);
        Line(t, ZCAL_LOG_HANDLE_WRITE, 0.01, 25.0);
        Line(t, ZCAL_LOG_READ_AOZ, before, 0);
        // Each byte is passed twice, for the decimal and hex forms seen in "AOZ_low = 245 <->
        // 0xf5".
        Line(t, ZCAL_LOG_LOW_HIGH, low, low, high, high);
        Line(t, ZCAL_LOG_WROTE_AOZ, low, high);
        if (save_fails) {
            Line(t, ZCAL_LOG_SAVE_STEP_FAILED, "SaveAOZData", "write",
                 "/data/misc/lookupaoz.dat.tmp");
        }
        // The bytes go in as doubles, matching the "245.000000" form of the save line in the
        // hand-made log.
        Line(t, ZCAL_LOG_SAVED, 25.0, static_cast<double>(low), static_cast<double>(high));
    }
    Story Build() const { return BuildStory(Read(text)); }
};

// Field -3 is 0x23=0xF5 0x24=0x2F with these chip settings, -2 is 0xF9/0x2F,
// -1 is 0xFD/0x2F, 0 is 0x01/0x28.
TEST(LogFlags, BigStepsRollBacksAndFailedSaves) {
    LogMaker m;
    m.Start(0, false);
    m.Program(10, 0, 0xF9, 0x2F);   // 0 -> -2: two steps, fine
    m.Program(20, -2, 0x01, 0x28);  // -2 -> 0
    m.Program(30, 0, 0xF5, 0x2F);   // 0 -> -3: flagged
    // At 40 s the 0x24 write fails with −5 and 0x23 is rolled back to 0xF5, and the handler gives
    // up. This yields rollback and failed events but no programming or save.
    m.Line(40, ZCAL_LOG_HANDLE_ENTER);
    m.Line(40, ZCAL_LOG_HANDLE_WRITE, 0.01, 25.0);
    m.Line(40, ZCAL_LOG_READ_AOZ, -3, 0);
    m.Line(40, ZCAL_LOG_LOW_HIGH, 0xF9, 0xF9, 0x2F, 0x2F);
    m.Line(40, ZCAL_LOG_WRITE_REG24_FAILED, -5);
    m.Line(40, ZCAL_LOG_ROLLED_BACK, 0xF5);
    m.Line(40, ZCAL_LOG_HANDLE_CANNOT_OPERATE);
    // The save fails here, so that save event is not ok and the process counts one failed save.
    m.Program(50, -3, 0xF5, 0x2F, true);
    Story s = m.Build();
    EXPECT_EQ(CountFlags(s, "big-step"), 1);
    EXPECT_EQ(CountFlags(s, "rollback"), 1);
    EXPECT_EQ(CountFlags(s, "failed-save"), 1);
    EXPECT_EQ(Kinds(s), (std::vector<std::string>{"start", "restore", "programmed", "save",
                                                  "programmed", "save", "programmed", "save",
                                                  "rollback", "failed", "programmed", "save"}));
    EXPECT_EQ(s.events[9].text,
              "programming failed: write of 0x24 failed (-5) (offset +0.0100 g at 25.000 C)");
    EXPECT_FALSE(s.events[11].ok);
    EXPECT_EQ(s.processes[0].failed_saves, 1);
}

TEST(LogFlags, ProgrammingsLessThanAMinuteApartForAnHour) {
    // Starts with a file, then programs every gap seconds from 100 s while t ≤ 100 + span. The
    // 1e-9 absorbs rounding in the repeated sums so the last step is not lost.
    auto run = [](double gap, double span) {
        LogMaker m;
        m.Start(0, true, 0xF5, 0x2F);
        for (double t = 100; t <= 100 + span + 1e-9; t += gap) {
            m.Program(t, -3, 0xF5, 0x2F);
        }
        return CountFlags(m.Build(), "rapid");
    };
    // 60 gaps of 59.9 s reach 3594 s, short of the hour.
    EXPECT_EQ(run(59.9, 3600), 0) << "a span of 3594 s";
    // A span of 3660 s allows 61 gaps, 3653.9 s, past the hour.
    EXPECT_EQ(run(59.9, 3660), 1);
    EXPECT_EQ(run(60, 7200), 0) << "a minute apart is not less than a minute";
    EXPECT_EQ(run(30, 3600), 1);
}

TEST(LogFlags, RestartLoops) {
    auto failed_starts = [](int n) {
        LogMaker m;
        for (int i = 0; i < n; i++) {
            // Each entry logs only a failed open, 300 s apart.
            m.Line(i * 300.0, ZCAL_LOG_OPEN_FAILED, -1);
        }
        return CountFlags(m.Build(), "restart-loop");
    };
    EXPECT_EQ(failed_starts(2), 0);
    EXPECT_EQ(failed_starts(3), 1);
    auto starts = [](double gap) {
        LogMaker m;
        for (int i = 0; i < 5; i++) {
            m.Start(i * gap, true, 0xF5, 0x2F);
        }
        return CountFlags(m.Build(), "restart-loop");
    };
    // Starts at 0, 150, ..., 600 s fit in 600 s exactly and are flagged. A gap of 151 s stretches
    // them over 604 s, which is not flagged.
    EXPECT_EQ(starts(150), 1) << "five starts in 600 s";
    EXPECT_EQ(starts(151), 0);
}

TEST(LogFlags, TrimLostAtARestart) {
    {
        LogMaker m;  // the file is gone after a good save
        m.Start(0, false);
        m.Program(10, 0, 0xF5, 0x2F);
        m.Start(100, false);
        Story s = m.Build();
        ASSERT_EQ(CountFlags(s, "trim-lost"), 1);
        EXPECT_EQ(s.flags.back().text,
                  "trim lost at a restart: no file, while the process before left field -3");
    }
    {
        LogMaker m;  // restored as left: nothing to say
        m.Start(0, false);
        m.Program(10, 0, 0xF5, 0x2F);
        m.Start(100, true, 0xF5, 0x2F);
        EXPECT_EQ(CountFlags(m.Build(), "trim-lost"), 0);
    }
    {
        // The first programming saves field −1, 0xFD/0x2F. The save of −3 then fails, so the
        // restart brings back −1, and the flag says why.
        LogMaker m;  // the last save failed: the restart brings back the line before
        m.Start(0, false);
        m.Program(10, 0, 0xFD, 0x2F);
        m.Program(20, -1, 0xF5, 0x2F, true);
        m.Start(100, true, 0xFD, 0x2F);
        Story s = m.Build();
        ASSERT_EQ(CountFlags(s, "trim-lost"), 1);
        EXPECT_EQ(s.flags.back().text,
                  "trim lost at a restart: restored field -1, while the process before left field "
                  "-3 (its "
                  "last save had failed)");
    }
}

// --- zcal-sim's runs, against its own summary of them
TEST(LogStory, AgreesWithTheSimulatorsSummary) {
    // Each name is a scenario zcal-sim runs, through the launcher prefix, which may be empty.
    for (const char *scenario : {"desk", "temperature", "write-fail", "readonly-data", "half-write",
                                 "lost-layout", "stale-file"}) {
        SCOPED_TRACE(scenario);
        support::ScratchDir dir;
        // Quiet, no trace, an existing output directory overwritten, all output discarded. Only a
        // zero exit status is accepted.
        const std::string cmd = std::string(ZCAL_LOG_LAUNCHER) + " '" + ZCAL_SIM_EXE + "' " +
                                scenario + " -q --trace=off --force -o '" + dir.File("out") +
                                "' >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        const nlohmann::json sum = nlohmann::json::parse(Slurp(dir.File("out/summary.json")));
        std::ifstream in(dir.File("out/daemon.log"));
        ReadLog log = ReadLogLines(in);
        EXPECT_TRUE(log.bad.empty());
        Story s = BuildStory(log);
        EXPECT_TRUE(s.unknown.empty());
        // Refusals mentioning "farther" are the summary's refused. Failures and any other refusals
        // make up its failed.
        int programmed = 0, farther = 0, not_programmed = 0, failed_saves = 0;
        for (const zlog::Event &e : s.events) {
            programmed += e.kind == "programmed";
            farther += e.kind == "refused" && e.text.find("farther") != std::string::npos;
            not_programmed += e.kind == "failed" ||
                              (e.kind == "refused" && e.text.find("farther") == std::string::npos);
            failed_saves += e.kind == "save" && !e.ok;
        }
        EXPECT_EQ(programmed, sum["programmed"].get<int>());
        EXPECT_EQ(farther, sum["refused"].get<int>());
        EXPECT_EQ(not_programmed, sum["failed"].get<int>());
        // A file that never held a line: every save failed.
        EXPECT_EQ(failed_saves > 0, sum["aoz_file"].is_null() && programmed > 0);
        // One process per start, in order, each restored exactly when the simulator says so.
        ASSERT_EQ(s.processes.size(), sum["starts"].size());
        for (size_t i = 0; i < s.processes.size(); i++) {
            EXPECT_EQ(s.processes[i].restore == "restored",
                      sum["starts"][i]["restored"].get<bool>())
                << i;
        }
        // The final field is compared only when the log showed a trim at all.
        if (!s.trim.empty()) {
            EXPECT_EQ(static_cast<int>(s.trim.back().value), sum["final_field"].get<int>());
        }
    }
}

// The virtual board's log (zcald's liblog lines on stderr): eight
// programmings, a SIGKILL and a restart that restores the trim, then the
// fault starts (no node, another chip) and a last start.
TEST(LogStory, VirtualBoardLog) {
    std::ifstream in(std::string(ZCAL_LOG_DATA) + "/board.log");
    ReadLog log = ReadLogLines(in);
    EXPECT_EQ(log.format, zlog::Format::kLiblog);
    EXPECT_TRUE(log.bad.empty());
    Story s = BuildStory(log);
    // The eight programmings and saves all belong to the first process. The second restores −3.
    ASSERT_EQ(s.processes.size(), 5u);
    EXPECT_EQ(s.processes[0].programmed, 8);
    EXPECT_EQ(s.processes[0].saves, 8);
    EXPECT_EQ(s.processes[1].restore, "restored");
    EXPECT_EQ(s.processes[1].restored_field, -3);
    EXPECT_EQ(s.processes[2].start, "no node");
    EXPECT_EQ(s.processes[3].start, "not the chip");
    EXPECT_EQ(CountFlags(s, "trim-lost"), 0);
    EXPECT_EQ(CountFlags(s, "restart-loop"), 1);  // five starts within a minute and a half
}

// --- the command: exit status, JSON and the plot
int RunLog(const std::string &args, const std::string &out) {
    // Runs zcal-log through the launcher, sending stdout and stderr into out. A run that did not
    // exit normally gives −1.
    const std::string cmd =
        std::string(ZCAL_LOG_LAUNCHER) + " '" + ZCAL_LOG_EXE + "' " + args + " >'" + out + "' 2>&1";
    const int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(LogCommand, ExitStatusJsonAndPlot) {
    support::ScratchDir dir;
    std::ofstream(dir.File("log.txt")) << kThreadtime;
    // A missing input or no input at all gives status 2. A log that raises a flag gives 1.
    EXPECT_EQ(RunLog("'" + dir.File("missing.txt") + "'", dir.File("out")), 2);
    EXPECT_EQ(RunLog("", dir.File("out")), 2);
    ASSERT_EQ(RunLog("--json '" + dir.File("log.txt") + "'", dir.File("out")), 1);  // the big step
    const nlohmann::json j = nlohmann::json::parse(Slurp(dir.File("out")));
    EXPECT_EQ(j["format"], "logcat threadtime");
    EXPECT_EQ(j["bad_lines"].size(), 2u);
    // The JSON keeps the reader's numbering: the second bad line is 12.
    EXPECT_EQ(j["bad_lines"][1]["line"], 12);
    EXPECT_EQ(j["events"][2]["field_after"], -3);
    EXPECT_EQ(j["flags"][0]["kind"], "big-step");

    // The plot runs the host's gnuplot, which an emulated build cannot fork
    // and exec under qemu-user: a desk feature, tested on the desk.
    if (!std::string(ZCAL_LOG_LAUNCHER).empty()) {
        return;
    }
    // The plot run also exits 1 because of the same flag.
    ASSERT_EQ(
        RunLog("--plot '" + dir.File("plot") + "' '" + dir.File("log.txt") + "'", dir.File("out")),
        1);
    const std::string trim = Slurp(dir.File("plot/trim.csv"));
    EXPECT_EQ(trim.substr(0, trim.find('\n')), "hours,field");
    if (Slurp(dir.File("out")).find("gnuplot is not installed") == std::string::npos) {
        // A PNG file starts with one byte and then "PNG". This is checked only when gnuplot was
        // found.
        EXPECT_EQ(Slurp(dir.File("plot/zcal-log.png")).substr(1, 3), "PNG");
    }
}

}  // namespace
