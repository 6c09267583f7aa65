// Every device command failing, or answering 0 or a positive number, at every
// point of the daemon's life where it is issued, through the simulator's fault
// injection. One baseline run fixes the points in time; each case runs it again
// with one fault and compares with the baseline: the exact log of the faulty
// cycle, what happens next, the chip's registers, the AOZ file, and that the
// daemon keeps running.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aoz/aoz_internal.h"
#include "device/run.h"
#include "support/fake_platform.h"
#include "support/scratch_dir.h"

namespace {

using device::RunResult;

// The first valid sample comes at 100 ms (the status word is 0 before it), so
// start-up and the first sample are separate cycles. StartSensor restores a
// matching AOZ file (field 2); turning the device over settles an offset that
// is programmed at 25 degrees about half a minute in.
const char kBaseline[] =
    "duration 60s\n"
    "seed 3\n"
    "noise 0.004\n"
    "reg 0x23 0x02\n"
    "reg 0x24 0x50\n"
    "bias 0.10\n"
    "temp 25\n"
    "aoz-file 27.344000 10.000000 80.000000\n"
    "face up\n"
    "status 0\n"
    "at 100ms status 2\n"
    "at 10s turn\nat 15s turn\nat 20s turn\nat 25s turn\nat 30s turn\nat 35s turn\n"
    "at 40s turn\n";
const char kBaselineFile[] = "27.344000 10.000000 80.000000";
constexpr int64_t kFirstSampleUs = 100000;
constexpr int64_t kSteadyUs = 5000000;  // a plain cycle, long before the programming
constexpr int64_t kCycleUs = 20000;
constexpr int64_t kBackoffCycleUs = 51000;  // 50 ms back-off and 1 ms of work

struct Line {
    int64_t t_us;
    std::string text;
    bool operator==(const Line &o) const { return t_us == o.t_us && text == o.text; }
};

struct SimRun {
    RunResult res;
    std::vector<Line> log;
    std::string file;  // the AOZ file at the end, "<none>" when there is none
};

int64_t StampUs(const char *s) {
    unsigned h = 0, m = 0, sec = 0, ms = 0;
    if (sscanf(s, "[%u:%u:%u.%u]", &h, &m, &sec, &ms) != 4) {
        ADD_FAILURE() << "unstamped log line: " << s;
        return -1;
    }
    return ((static_cast<int64_t>(h) * 60 + m) * 60 + sec) * 1000000 + ms * 1000;
}

// Runs the baseline with |extra| events added.
SimRun RunWith(const std::vector<device::Event> &extra) {
    SimRun run;
    device::Scenario sc;
    std::string err;
    EXPECT_TRUE(device::ParseScenario(kBaseline, "matrix", &sc, &err)) << err;
    sc.events.insert(sc.events.end(), extra.begin(), extra.end());
    std::stable_sort(
        sc.events.begin(), sc.events.end(),
        [](const device::Event &a, const device::Event &b) { return a.t_us < b.t_us; });

    support::ScratchDir dir;
    char *buf = nullptr;
    size_t len = 0;
    FILE *log = open_memstream(&buf, &len);
    device::RunOptions opt;
    opt.data_dir = dir.path;
    opt.log_file = log;
    opt.keep_set_data = true;
    EXPECT_TRUE(device::RunScenario(sc, opt, &run.res, &err)) << err;
    fclose(log);

    std::string all(buf, len);
    free(buf);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        std::string line = all.substr(pos, nl - pos + 1);
        size_t close = line.find("] ");
        run.log.push_back({StampUs(line.c_str()), line.substr(close + 2)});
        pos = nl + 1;
    }
    run.file = fake::FileText(dir.File("lookupaoz.dat"));
    return run;
}

device::Event Fault(int cmd, int reg, int result, int64_t from_us, int64_t until_us) {
    device::Event ev;
    ev.t_us = from_us;
    ev.what = device::ev::Fault{cmd, reg, result, until_us - from_us};
    return ev;
}

std::vector<std::string> Window(const SimRun &r, int64_t t_us) {
    std::vector<std::string> out;
    for (const Line &l : r.log) {
        if (l.t_us == t_us) {
            out.push_back(l.text);
        }
    }
    return out;
}

int CountLines(const SimRun &r, const std::string &text) {
    int n = 0;
    for (const Line &l : r.log) {
        n += l.text == text;
    }
    return n;
}

// The log with every line equal to |text| left out.
std::vector<Line> Without(const std::vector<Line> &log, const std::string &text) {
    std::vector<Line> out;
    for (const Line &l : log) {
        if (l.text != text) {
            out.push_back(l);
        }
    }
    return out;
}

bool SameWrites(const std::vector<device::ChipRegWrite> &a,
                const std::vector<device::ChipRegWrite> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].t_us != b[i].t_us || a[i].reg != b[i].reg || a[i].value != b[i].value ||
            a[i].applied != b[i].applied) {
            return false;
        }
    }
    return true;
}

bool SameRecords(const std::vector<AccDataRecord> &a, const std::vector<AccDataRecord> &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z) {
            return false;
        }
    }
    return true;
}

// Trim register writes at |t_us| that the chip applied.
std::vector<uint8_t> AppliedTrimWrites(const SimRun &r, int64_t t_us) {
    std::vector<uint8_t> regs;
    for (const device::ChipRegWrite &w : r.res.reg_writes) {
        if (w.t_us == t_us && w.applied && (w.reg == 0x23 || w.reg == 0x24)) {
            regs.push_back(w.reg);
        }
    }
    return regs;
}

const SimRun &Baseline() {
    static const SimRun base = RunWith({});
    return base;
}

int64_t ProgrammingUs() {
    return Baseline().res.aoz_calls.at(0).t_us;
}

enum Point { kStartUp, kFirstSample, kSteady, kInStartSensor, kInProgramming };
const char *const kPointNames[] = {"start-up", "first sample", "steady state", "in StartSensor",
                                   "in a programming"};

int64_t PointUs(Point p) {
    switch (p) {
        case kStartUp:
            return 0;
        case kFirstSample:
        case kInStartSensor:
            return kFirstSampleUs;
        case kSteady:
            return kSteadyUs;
        case kInProgramming:
            return ProgrammingUs();
    }
    return -1;
}

// What a failing command does to the run, beyond the log of its own cycle.
enum Effect {
    kExit,               // start-up ends with -1
    kNoSample,           // status word 0: nothing sampled this cycle
    kBackoff,            // raw read failed: back-off, next cycle 51 ms later
    kOnlyLogged,         // the cycle goes on as if nothing had happened
    kSetDataLost,        // as kOnlyLogged, but the record did not reach the driver
    kLayoutUnknown,      // layout -1 at start-up, asked again at the programming
    kNoRestore,          // StartSensor returns -1 before writing the trim
    kRestoreRolledBack,  // 0x23 restored, 0x24 not, 0x23 put back
    kProgFailed,         // AccAozHandle returns -1 before writing the trim
    kProgRolledBack,     // 0x23 programmed, 0x24 not, 0x23 put back
};

// The faulty cycle's log, built from the baseline's: keep its lines up to and
// including the first that starts with |keep_through| (nullptr: none, "*":
// all), add |add| ("%d" stands for the result), then resume the baseline at
// the first line that starts with |resume_from| (nullptr: don't).
struct Edit {
    const char *keep_through;
    std::vector<std::string> add;
    const char *resume_from;
};

struct Row {
    int cmd;
    int reg;
    Point point;
    Effect effect;
    Edit edit;
};

const char kRawFail[] = " tavrin tavrin pointer failed to get raw data !\n";
const char kTempFail[] = " tavrin tavrin pointer failed to get tempture !\n";
const char kSetFail[] = " tavrin acc set data failed!\n";
const char kRestart[] = "tavrin acc restart \n";
const char kNoMatch[] = "tavaoz StartSensor can not match with saved para, delete saved file\n";
const char kCannotRestore[] = "tavaoz StartSensor can not operate register\n";
const char kCannotProgram[] = "tavaoz AccAozHandle can not operate register\n";
const char kLoaded[] = "tavaoz StartSensor aoz T =";
const char kDir[] = "tavaoz sensor_dir";
const char kCodec[] = "tavaoz GetAOZLowHigh";

const Row kRows[] = {
    {device::kCmdChipInfo,
     -1,
     kStartUp,
     kExit,
     {nullptr, {"tavrin read chip info fail\n"}, nullptr}},

    {device::kCmdStatus, -1, kFirstSample, kNoSample, {nullptr, {}, nullptr}},
    {device::kCmdRaw, -1, kFirstSample, kBackoff, {nullptr, {kRawFail}, nullptr}},
    {device::kCmdTemperature, -1, kFirstSample, kOnlyLogged, {nullptr, {kTempFail}, ""}},
    {device::kCmdSetData, -1, kFirstSample, kSetDataLost, {"*", {kSetFail}, nullptr}},

    {device::kCmdStatus, -1, kSteady, kNoSample, {nullptr, {}, nullptr}},
    {device::kCmdRaw, -1, kSteady, kBackoff, {nullptr, {kRawFail}, nullptr}},
    {device::kCmdTemperature, -1, kSteady, kOnlyLogged, {nullptr, {kTempFail}, ""}},
    {device::kCmdSetData, -1, kSteady, kSetDataLost, {"*", {kSetFail}, nullptr}},

    {device::kCmdLayout,
     -1,
     kInStartSensor,
     kLayoutUnknown,
     {"tavaoz StartSensor --- ",
      {"tavaoz  GSENSOR_IOCTL_GET_LAYOUT  ioctl failed\n", "tavaoz layout = -1 \n",
       "tavaoz get sensor_layout failed\n", "tavaoz get layout fail\n"},
      "tavaoz pass default_face_up"}},
    {device::kCmdWriteReg,
     0x0E,
     kInStartSensor,
     kNoRestore,
     {kLoaded, {"tavaoz Write reg 0x0E fail result : %d\n", kNoMatch}, nullptr}},
    {device::kCmdReadReg,
     0x23,
     kInStartSensor,
     kNoRestore,
     {kLoaded, {"tavaoz Read reg23 fail: %d\n", kNoMatch}, nullptr}},
    {device::kCmdReadReg,
     0x24,
     kInStartSensor,
     kNoRestore,
     {kLoaded, {"tavaoz Read reg24 fail: %d\n", kNoMatch}, nullptr}},
    {device::kCmdWriteReg,
     0x23,
     kInStartSensor,
     kNoRestore,
     {kLoaded, {"tavaoz Write reg23 fail result: %d\n", kCannotRestore}, nullptr}},
    {device::kCmdWriteReg,
     0x24,
     kInStartSensor,
     kRestoreRolledBack,
     {kLoaded,
      {"tavaoz Write reg24 fail result: %d\n", "tavaoz WriteAOZReg roll back reg23 = 0x2\n",
       kCannotRestore},
      nullptr}},

    {device::kCmdStatus, -1, kInProgramming, kNoSample, {nullptr, {}, nullptr}},
    {device::kCmdRaw, -1, kInProgramming, kBackoff, {nullptr, {kRawFail}, nullptr}},
    {device::kCmdTemperature, -1, kInProgramming, kOnlyLogged, {nullptr, {kTempFail}, ""}},
    {device::kCmdSetData, -1, kInProgramming, kSetDataLost, {"*", {kSetFail}, nullptr}},
    {device::kCmdWriteReg,
     0x0E,
     kInProgramming,
     kProgFailed,
     {kDir, {"tavaoz Write reg 0x0E fail result : %d\n", kCannotProgram}, nullptr}},
    {device::kCmdReadReg,
     0x23,
     kInProgramming,
     kProgFailed,
     {kDir, {"tavaoz Read reg23 fail: %d\n", kCannotProgram}, nullptr}},
    {device::kCmdReadReg,
     0x24,
     kInProgramming,
     kProgFailed,
     {kDir, {"tavaoz Read reg24 fail: %d\n", kCannotProgram}, nullptr}},
    {device::kCmdReadReg,
     0x25,
     kInProgramming,
     kProgFailed,
     {kDir, {"tavaoz Read reg25 fail: %d\n", kCannotProgram}, nullptr}},
    {device::kCmdReadReg,
     0x26,
     kInProgramming,
     kProgFailed,
     {kDir, {"tavaoz Read reg26 fail: %d\n", kCannotProgram}, nullptr}},
    {device::kCmdWriteReg,
     0x23,
     kInProgramming,
     kProgFailed,
     {kCodec, {"tavaoz Write reg23 fail result: %d\n", kCannotProgram}, nullptr}},
    {device::kCmdWriteReg,
     0x24,
     kInProgramming,
     kProgRolledBack,
     {kCodec,
      {"tavaoz Write reg24 fail result: %d\n", "tavaoz WriteAOZReg roll back reg23 = 0xa\n",
       kCannotProgram},
      nullptr}},
};

// Each class, with the limits of the negative and positive ones.
const int kResults[] = {-5, INT32_MIN, 0, 3, INT32_MAX};

bool CountsAsFailure(int cmd, int result) {
    bool any_nonzero =
        cmd == device::kCmdStatus || cmd == device::kCmdRaw || cmd == device::kCmdTemperature;
    return any_nonzero ? result != 0 : result < 0;
}

bool StartsWith(const std::string &s, const char *prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

std::vector<std::string> ExpectedWindow(const std::vector<std::string> &base, const Edit &e,
                                        int result) {
    std::vector<std::string> out;
    size_t i = 0;
    if (e.keep_through != nullptr) {
        bool all = strcmp(e.keep_through, "*") == 0;
        for (; i < base.size(); i++) {
            out.push_back(base[i]);
            if (!all && StartsWith(base[i], e.keep_through)) {
                i++;
                break;
            }
        }
    }
    for (std::string line : e.add) {
        size_t d = line.find("%d");
        if (d != std::string::npos) {
            line.replace(d, 2, std::to_string(result));
        }
        out.push_back(line);
    }
    if (e.resume_from != nullptr) {
        for (size_t j = 0; j < base.size(); j++) {
            if (StartsWith(base[j], e.resume_from)) {
                out.insert(out.end(), base.begin() + static_cast<long>(j), base.end());
                break;
            }
        }
    }
    return out;
}

void ExpectIdentical(const SimRun &r, const SimRun &base) {
    EXPECT_TRUE(r.log == base.log) << "log differs";
    EXPECT_TRUE(SameRecords(r.res.set_data, base.res.set_data)) << "written-back data differs";
    EXPECT_TRUE(SameWrites(r.res.reg_writes, base.res.reg_writes)) << "register writes differ";
    EXPECT_EQ(r.file, base.file);
    EXPECT_EQ(r.res.daemon_running, base.res.daemon_running);
}

TEST(FaultMatrix, BaselineHasEveryPointOfLife) {
    const SimRun &b = Baseline();
    ASSERT_EQ(b.res.starts.size(), 1u);
    EXPECT_TRUE(b.res.starts[0].accepted);
    EXPECT_EQ(b.res.starts[0].first_sample_t_us, kFirstSampleUs);
    EXPECT_TRUE(b.res.starts[0].start_wrote) << "StartSensor restores the file";
    EXPECT_EQ(Window(b, 0), std::vector<std::string>{"tavrin current sensor is kqb218t\n"});
    EXPECT_TRUE(Window(b, kSteadyUs).empty()) << "a plain cycle logs nothing";
    ASSERT_EQ(b.res.aoz_calls.size(), 1u);
    EXPECT_EQ(b.res.aoz_calls[0].result, 1);
    EXPECT_GT(ProgrammingUs(), kSteadyUs);
    EXPECT_EQ(ProgrammingUs() % kCycleUs, 0) << "every cycle starts on the 20 ms grid";
    EXPECT_EQ(b.res.ioctl_failures, 0u);
    EXPECT_EQ(b.file, "25.000000 250.000000 87.000000\r\n");
    EXPECT_EQ(b.res.set_data_count, 2995u);  // 3000 cycles, the first 5 with status 0
}

TEST(FaultMatrix, EveryCommandAtEveryPointWhereItIsIssued) {
    const SimRun &base = Baseline();
    int cases = 0;
    int failing = 0;
    for (const Row &row : kRows) {
        for (int result : kResults) {
            const int64_t t = PointUs(row.point);
            SCOPED_TRACE(testing::Message()
                         << device::SimCmdName(row.cmd) << " reg " << row.reg << " "
                         << kPointNames[row.point] << " result " << result);
            cases++;
            SimRun r = RunWith({Fault(row.cmd, row.reg, result, t, t + 1)});
            if (!CountsAsFailure(row.cmd, result)) {
                // 0, and a positive result outside the three reads, is success.
                ExpectIdentical(r, base);
                continue;
            }
            failing++;
            EXPECT_EQ(Window(r, t), ExpectedWindow(Window(base, t), row.edit, result));
            if (row.effect != kExit) {
                EXPECT_TRUE(r.res.daemon_running) << "the daemon keeps running";
                ASSERT_EQ(r.res.starts.size(), 1u);
                EXPECT_TRUE(r.res.starts[0].accepted);
                EXPECT_GT(r.res.set_data_count, base.res.set_data_count - 3);
            }
            const device::ProcessStart &ps = r.res.starts.at(0);
            switch (row.effect) {
                case kExit:
                    EXPECT_FALSE(ps.accepted);
                    EXPECT_FALSE(r.res.daemon_running);
                    EXPECT_EQ(r.log.size(), 1u) << "nothing after the failed identification";
                    EXPECT_EQ(r.res.set_data_count, 0u);
                    EXPECT_EQ(r.file, std::string(kBaselineFile) + "\r\n");
                    break;
                case kNoSample:
                    EXPECT_EQ(r.res.set_data_count, base.res.set_data_count - 1);
                    if (row.point == kFirstSample) {
                        // The next cycle is the first valid sample, with StartSensor.
                        EXPECT_EQ(ps.first_sample_t_us, t + kCycleUs);
                        EXPECT_EQ(Window(r, t + kCycleUs), Window(base, t));
                    } else {
                        // prev_status went to 0: the next cycle restarts the engine.
                        EXPECT_EQ(Window(r, t + kCycleUs), std::vector<std::string>{kRestart});
                        // Restarts: the first sample's, this one, one per programming.
                        EXPECT_EQ(CountLines(r, kRestart), 2 + r.res.programmed);
                    }
                    if (row.point == kInProgramming) {
                        // The restart throws the settled history away: the offset
                        // that was due is not programmed in the rest of the run.
                        EXPECT_TRUE(r.res.aoz_calls.empty());
                        EXPECT_EQ(r.file, std::string(kBaselineFile) + "\r\n");
                    }
                    break;
                case kBackoff:
                    if (row.point == kFirstSample) {
                        EXPECT_EQ(ps.first_sample_t_us, t + kBackoffCycleUs);
                        EXPECT_EQ(Window(r, t + kBackoffCycleUs), Window(base, t));
                    } else {
                        // prev_status stays 2: no restart in the next cycle.
                        EXPECT_EQ(CountLines(r, kRestart), CountLines(base, kRestart));
                        ASSERT_FALSE(r.res.aoz_calls.empty()) << "still programs";
                        EXPECT_EQ(r.res.aoz_calls[0].result, 1);
                        if (row.point == kInProgramming) {
                            EXPECT_GT(r.res.aoz_calls[0].t_us, t);
                        } else {
                            EXPECT_EQ(r.res.aoz_calls[0].t_us % kCycleUs,
                                      kBackoffCycleUs % kCycleUs)
                                << "the grid moved by the back-off";
                        }
                    }
                    EXPECT_EQ(CountLines(r, kRawFail), 1);
                    break;
                case kOnlyLogged:
                    // The last reading delivered stands in: nothing else changes.
                    EXPECT_TRUE(Without(r.log, kTempFail) == base.log);
                    EXPECT_TRUE(SameRecords(r.res.set_data, base.res.set_data));
                    EXPECT_TRUE(SameWrites(r.res.reg_writes, base.res.reg_writes));
                    EXPECT_EQ(r.file, base.file);
                    break;
                case kSetDataLost:
                    EXPECT_TRUE(Without(r.log, kSetFail) == base.log);
                    EXPECT_EQ(r.res.set_data_count, base.res.set_data_count - 1);
                    EXPECT_TRUE(SameWrites(r.res.reg_writes, base.res.reg_writes));
                    EXPECT_EQ(r.file, base.file);
                    break;
                case kLayoutUnknown: {
                    // -1 is kept, not what the failed call left in its record;
                    // the programming asks again and gets layout 0.
                    EXPECT_EQ(AccAozInstance().sensor_layout, 0);
                    std::vector<std::string> prog = Window(r, ProgrammingUs());
                    EXPECT_NE(std::find(prog.begin(), prog.end(),
                                        "tavaoz sensor_dir = 1 sensor_layout= 0 \n"),
                              prog.end());
                    EXPECT_TRUE(SameWrites(r.res.reg_writes, base.res.reg_writes));
                    EXPECT_EQ(r.file, base.file);
                    break;
                }
                case kNoRestore:
                case kRestoreRolledBack:
                    EXPECT_FALSE(ps.start_wrote);
                    EXPECT_EQ(AppliedTrimWrites(r, t), row.effect == kRestoreRolledBack
                                                           ? (std::vector<uint8_t>{0x23, 0x23})
                                                           : std::vector<uint8_t>{});
                    // The chip keeps its power-on field, never half of the file's.
                    EXPECT_EQ(ps.field_after, device::ChipAozFieldOf(0x02, 0x50));
                    {
                        // Stopped a second later, long before any programming:
                        // the chip could not be asked, so the file is kept.
                        device::Event stop;
                        stop.what = device::ev::Stop{};
                        stop.t_us = t + 1000000;
                        SimRun early = RunWith({Fault(row.cmd, row.reg, result, t, t + 1), stop});
                        EXPECT_EQ(early.file, std::string(kBaselineFile) + "\r\n");
                    }
                    // No restart, and the file stays until a programming replaces it.
                    EXPECT_EQ(CountLines(r, kRestart), static_cast<int>(r.res.programmed));
                    EXPECT_EQ(CountLines(r, "tavaoz SaveAOZData"), 0);
                    if (r.res.programmed == 0) {
                        EXPECT_EQ(r.file, std::string(kBaselineFile) + "\r\n");
                    } else {
                        EXPECT_EQ(r.file.compare(0, 10, "25.000000 "), 0) << r.file;
                    }
                    break;
                case kProgFailed:
                case kProgRolledBack: {
                    ASSERT_FALSE(r.res.aoz_calls.empty());
                    const device::AozCall &c = r.res.aoz_calls[0];
                    EXPECT_EQ(c.t_us, t);
                    EXPECT_EQ(c.result, -1);
                    EXPECT_EQ(AppliedTrimWrites(r, t), row.effect == kProgRolledBack
                                                           ? (std::vector<uint8_t>{0x23, 0x23})
                                                           : std::vector<uint8_t>{});
                    // The chip keeps the restored field (2), never a mix of
                    // new low bits and old high bits.
                    EXPECT_EQ(c.field_after, c.field_before);
                    EXPECT_EQ(c.field_after, 2);
                    // Nothing was programmed: preTmpr keeps the file's 27.344
                    // unless a later programming succeeded.
                    EXPECT_EQ(AccAozInstance().preTmpr, r.res.programmed > 0 ? 25.0f : 27.344f);
                    // Failure is not success: no restart in that cycle.
                    std::vector<std::string> w = Window(r, t);
                    EXPECT_EQ(std::count(w.begin(), w.end(), kRestart), 0);
                    if (r.res.programmed == 0) {
                        EXPECT_EQ(r.file, std::string(kBaselineFile) + "\r\n");
                    }
                    break;
                }
            }
        }
    }
    EXPECT_EQ(cases, 130);
    EXPECT_EQ(failing, 70);
}

// A chip mounted upside down (layout 6) whose layout read fails at start-up.
// While the driver still cannot tell the layout, no programming is made (a
// guessed direction would double the Z error each time); once it answers,
// every programming corrects the right way.
TEST(FaultMatrix, LostLayoutNeverProgramsTheWrongWay) {
    for (const bool recovers : {false, true}) {
        SCOPED_TRACE(recovers ? "layout read recovers" : "layout read keeps failing");
        support::ScratchDir dir;
        std::string text =
            "duration 10m\nseed 2\nlayout 6\nnoise 0.004\nreg 0x23 0x9E\nreg 0x24 0x56\n"
            "reg 0x25 0xA0\nreg 0x26 0x03\nbias -0.25\ntemp 25\nface down\n";
        text += recovers ? "fault layout -5 for 1s\n" : "fault layout -5\n";
        for (int t = 20; t <= 560; t += 20) {
            text += "at " + std::to_string(t) + "s turn\n";
        }
        device::Scenario sc;
        std::string err;
        ASSERT_TRUE(device::ParseScenario(text, "layout", &sc, &err)) << err;
        device::RunOptions opt;
        opt.data_dir = dir.path;
        opt.capture_log = true;
        RunResult r;
        ASSERT_TRUE(device::RunScenario(sc, opt, &r, &err)) << err;

        EXPECT_EQ(AccAozInstance().sensor_layout, recovers ? 6 : -1);
        ASSERT_GE(r.aoz_calls.size(), 4u);
        for (const device::AozCall &c : r.aoz_calls) {
            SCOPED_TRACE(c.t_us);
            if (recovers) {
                EXPECT_EQ(c.result, 1);
                EXPECT_LT(fabs(c.residual_after_g), fabs(c.residual_before_g) + r.step_g);
            } else {
                EXPECT_EQ(c.result, -1);
                EXPECT_FALSE(c.wrote23 || c.wrote24);
            }
        }
        if (recovers) {
            EXPECT_LT(fabs(r.final_residual_g), r.step_g);
        } else {
            EXPECT_EQ(r.final_residual_g, r.aoz_calls[0].residual_before_g);
            const std::string refused =
                "tavaoz AccAozHandle layout = -1 unknown, aoz not written\n";
            EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(),
                                    [&](const std::string &l) {
                                        return l.size() >= refused.size() &&
                                               l.compare(l.size() - refused.size(), refused.size(),
                                                         refused) == 0;
                                    }),
                      static_cast<long>(r.aoz_calls.size()));
        }
        EXPECT_TRUE(r.daemon_running);
    }
}

// Where a command is never issued, a fault on it changes nothing at all.
TEST(FaultMatrix, CommandsThatAreNotIssuedCannotHurt) {
    const SimRun &base = Baseline();
    struct Case {
        int cmd;
        int64_t from_us, until_us;
        const char *where;
    };
    const Case cases[] = {
        {device::kCmdChipInfo, kCycleUs, 60000000, "after start-up"},
        {device::kCmdLayout, 0, kFirstSampleUs, "before StartSensor"},
        {device::kCmdLayout, kFirstSampleUs + kCycleUs, 60000000, "after StartSensor"},
        {device::kCmdReadReg, kFirstSampleUs + kCycleUs, ProgrammingUs(),
         "between restore and programming"},
        {device::kCmdWriteReg, kFirstSampleUs + kCycleUs, ProgrammingUs(),
         "between restore and programming"},
        {device::kCmdRaw, 0, kFirstSampleUs, "while the status word is 0"},
        {device::kCmdTemperature, 0, kFirstSampleUs, "while the status word is 0"},
        {device::kCmdSetData, 0, kFirstSampleUs, "while the status word is 0"},
    };
    for (const Case &c : cases) {
        for (int result : kResults) {
            SCOPED_TRACE(testing::Message()
                         << device::SimCmdName(c.cmd) << " " << c.where << " result " << result);
            ExpectIdentical(RunWith({Fault(c.cmd, -1, result, c.from_us, c.until_us)}), base);
        }
    }
}

}  // namespace
