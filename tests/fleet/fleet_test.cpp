// zcal-fleet: population errors with their lines, reproducible draws, the
// scores of a device with a known outcome, workers, and the report's merge.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "desk/json.h"
#include "device/chip.h"
#include "device/scenario.h"
#include "fleet/fleet.h"

namespace fleet {
namespace {

std::string Error(const std::string &text) {
    Population p;
    std::string e;
    EXPECT_FALSE(ParsePopulation(text, "t", &p, &e)) << text;
    return e;
}

Population Parse(const std::string &text) {
    Population p;
    std::string e;
    EXPECT_TRUE(ParsePopulation(text, "t", &p, &e)) << e;
    return p;
}

std::string Slurp(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/zcal-fleet-test-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { EXPECT_EQ(0, system(("rm -rf " + path).c_str())); }
};

// Each message starts with the number of the input line it concerns, counted from 1.
TEST(Population, ErrorsGiveTheLine) {
    EXPECT_EQ("2: unknown line 'colour'", Error("name x\ncolour red\n"));
    EXPECT_EQ("3: the shares of bias add up to 90%, not 100%",
              Error("bias 60% fixed 0\n# c\nbias 30% fixed 1\n"));
    EXPECT_EQ("1: a single temp line takes no share, or 100%", Error("temp 40% room\n"));
    // The message gives the allowed range, -16..15, so the low end -16 is in range and only the
    // high end 16 lies outside it.
    EXPECT_EQ("1: agz must lie in -16..15", Error("agz uniform -16 16\n"));
    EXPECT_EQ("1: layout must lie in 0..7", Error("layout choice 1 8\n"));
    EXPECT_EQ("1: uniform takes 2 numbers", Error("bias uniform 0.1\n"));
    EXPECT_EQ("1: the low end is above the high end", Error("noise uniform 0.02 0.01\n"));
    EXPECT_EQ("1: '150%' is not a share above 0% and up to 100%", Error("bias 150% fixed 0\n"));
    // A name repeated among lines of one kind is refused even when the shares add up to 100%.
    EXPECT_EQ("2: usage 'carried' is given twice", Error("usage 50% carried\nusage 50% carried\n"));
    EXPECT_EQ(
        "1: unknown fault 'fire' (one of: none readonly-data write-fail raw-glitches "
        "layout-fail temp-fail)",
        Error("fault fire\n"));
    EXPECT_EQ("1: duration takes a time above 0, such as 3h", Error("duration 0s\n"));
    EXPECT_EQ("1: devices takes a whole number from 1", Error("devices 2.5\n"));
}

TEST(Population, DefaultsAndTheShippedOne) {
    // Only bias is given. Its shares 25% and 75% make 100%, and usage, temp and fault each fall
    // back to a single entry.
    Population p = Parse("name p\nduration 90m\nbias 25% fixed 0.1\nbias 75% normal 0 0.2\n");
    EXPECT_EQ("p", p.name);
    // Durations are held in microseconds: 90 min × 60 s × 10^6 gives 5.4e9 µs, beyond 32 bits,
    // hence the long long literal.
    EXPECT_EQ(90LL * 60 * 1000000, p.duration_us);
    ASSERT_EQ(2u, p.bias.size());
    EXPECT_DOUBLE_EQ(0.75, p.bias[1].share);
    EXPECT_EQ("turned-often", p.usage[0].name);
    EXPECT_EQ("room", p.temp[0].name);
    EXPECT_EQ("none", p.fault[0].name);
    // The text the tool ships must itself pass the parser. These counts pin its device total and
    // category sizes.
    Population d = Parse(DefaultPopulationText());
    EXPECT_EQ(500, d.devices);
    EXPECT_EQ(8u, d.usage.size());
    EXPECT_EQ(7u, d.temp.size());
}

// DrawDevice takes the population, a seed and a device index. The device total plays no part, so a
// run of 7 devices draws the same device 3 as the full population does.
TEST(Draw, DependsOnlyOnPopulationSeedAndIndex) {
    Population p = Parse(DefaultPopulationText());
    Population more = p;
    more.devices = 7;
    EXPECT_EQ(DrawDevice(p, 3, 41).scenario, DrawDevice(more, 3, 41).scenario);
    EXPECT_NE(DrawDevice(p, 3, 41).scenario, DrawDevice(p, 4, 41).scenario);
    EXPECT_NE(DrawDevice(p, 3, 41).scenario, DrawDevice(p, 3, 42).scenario);
    // The registers carry the drawn fields, and shares hold over many devices.
    int never = 0;
    // The seed stays 1 and the index walks 0..1999, so every draw here is a distinct device.
    for (int i = 0; i < 2000; i++) {
        Device d = DrawDevice(p, 1, i);
        device::Scenario sc;
        std::string e;
        // Each drawn scenario must parse back. The fields decoded from its power-on registers and
        // its layout and duration must equal what the draw reports, so the report's fields match
        // what the simulator starts from.
        ASSERT_TRUE(device::ParseScenario(d.scenario, "d", &sc, &e)) << e << "\n" << d.scenario;
        ASSERT_EQ(d.field0, device::ChipAozFieldOf(sc.power_on_regs[0x23], sc.power_on_regs[0x24]));
        ASSERT_EQ(d.agz, device::ChipAgzFieldOf(sc.power_on_regs[0x25], sc.power_on_regs[0x26]));
        ASSERT_EQ(d.layout, sc.layout);
        ASSERT_EQ(p.duration_us, sc.duration_us);
        never += d.usage == "never-turned";
    }
    // 12% of 2000 is 240. The standard deviation is sqrt(2000 × 0.12 × 0.88) ≈ 14.5, so ±45 is
    // about three of them.
    EXPECT_GT(never, 2000 * 0.12 - 45);  // 12 % share, about 3 standard deviations
    EXPECT_LT(never, 2000 * 0.12 + 45);
}

// Every distribution is fixed, so each device drawn from this population has one known outcome: a
// 0.2 g bias, agz 0, layout 0, starting field 0 and small noise. Tests append usage, temp, fault
// or duration lines after it.
const char kKnown[] =
    "name known\nduration 30m\nbias fixed 0.2\nagz fixed 0\nlayout fixed 0\nfield fixed 0\n"
    "noise fixed 0.004\n";

// Parses one JSON line produced by the code under test. A parse failure is reported with its
// message.
desk::Json Line(const std::string &line) {
    desk::Json j;
    std::string e;
    EXPECT_TRUE(desk::ParseLine(line, &j, &e)) << e;
    return j;
}

desk::Json RunOne(const std::string &extra, const std::string &dir) {
    // The usage line is fixed here and only the temperature or fault varies per call. The device
    // is always device 0 of seed 1, so its command names device-000000.zsc.
    Population p = Parse(std::string(kKnown) + "usage turned-often\n" + extra);
    return Line(RunDevice(p, 1, 1, DrawDevice(p, 1, 0), dir));
}

TEST(Device, ScoresFromThePhysics) {
    TempDir t;
    // +0.2 g is 3.2 steps of 1/16 g: programmed to -3, 0.2 of a step left.
    desk::Json ok = RunOne("temp room\n", t.path);
    EXPECT_EQ(true, ok["ok"]);
    // The 0.2 of a step left over, times 0.0625 g per step, is 0.0125 g.
    EXPECT_DOUBLE_EQ(0.0125, ok["final_residual_g"].get<double>());
    EXPECT_DOUBLE_EQ(0.2, ok["final_residual_steps"].get<double>());
    EXPECT_DOUBLE_EQ(3.2, ok["start_residual_steps"].get<double>());
    EXPECT_EQ(-3, ok["final_field"]);
    EXPECT_EQ(true, ok["within_one_step"]);
    EXPECT_EQ(false, ok["made_worse"]);
    EXPECT_GE(ok["programmed"].get<int>(), 1);
    // Already within one step after the first programming, so both times are the same instant.
    EXPECT_EQ(ok["t_first_program_s"], ok["t_within_s"]);
    EXPECT_EQ("", ok["cause"]);
    EXPECT_EQ("zcal-sim --trace off device-000000.zsc", ok["command"]);
    // Above 50 C every settled offset is refused for the temperature (not a
    // failed access): nothing programmed, never within.
    desk::Json hot = RunOne("temp hot\n", t.path);
    // At the hot temperature the field is never changed, so the whole starting 3.2 steps remain.
    EXPECT_EQ(0, hot["programmed"]);
    EXPECT_GT(hot["outside_0_50C"].get<int>(), 0);
    EXPECT_EQ(0, hot["failed"]);
    EXPECT_DOUBLE_EQ(3.2, hot["final_residual_steps"].get<double>());
    EXPECT_TRUE(hot["t_within_s"].is_null());
    EXPECT_EQ("outside-0-50C", hot["cause"]);
    // A read-only data folder: programmed, then lost at the reboot.
    desk::Json ro = RunOne("fault readonly-data\n", t.path);
    // One reboot, and the trim saved before it is not restored but lost, which becomes the
    // device's cause.
    EXPECT_EQ(1, ro["reboots"]);
    EXPECT_EQ(0, ro["restored"]);
    EXPECT_EQ(1, ro["lost"]);
    EXPECT_EQ("lost-at-reboot", ro["cause"]);
}

TEST(Workers, SameLinesAnyCountAndACrashIsReported) {
    // Two usages of 50% each over five devices with seed 9. The short 3 min duration keeps the
    // runs quick.
    Population p =
        Parse(std::string(kKnown) + "duration 3m\nusage 50% carried\nusage 50% reboots\n");
    RunPlan plan;
    plan.end = 5;
    std::vector<std::string> one, three;
    std::string e;
    // The plan starts with its default worker count, and the lines of that run serve as the
    // reference.
    ASSERT_TRUE(RunDevices(p, 9, 5, plan, &one, &e)) << e;
    plan.workers = 3;
    ASSERT_TRUE(RunDevices(p, 9, 5, plan, &three, &e)) << e;
    // The lines must be identical and in device order whatever the number of workers.
    EXPECT_EQ(one, three);
    // Crashing one device must leave every other device's line byte for byte as before.
    plan.crash_device = 2;
    ASSERT_TRUE(RunDevices(p, 9, 5, plan, &three, &e)) << e;
    for (int i = 0; i < 5; i++) {
        if (i != 2) {
            EXPECT_EQ(one[i], three[i]) << i;
        }
    }
    // The crashed device still gets a line. It is not ok, carries the signal as its error and
    // names the command that reruns its scenario.
    EXPECT_NE(std::string::npos,
              three[2].find("\"ok\":false,\"error\":\"the run crashed: signal 6 (Aborted)\","
                            "\"command\":\"zcal-sim --trace off device-000002.zsc\""));
}

TEST(Report, MergesAnyOrderAndRefusesBadSets) {
    Population p = Parse(std::string(kKnown) + "duration 2m\n");
    RunPlan plan;
    plan.end = 4;
    plan.workers = 2;
    std::vector<std::string> lines;
    std::string e;
    ASSERT_TRUE(RunDevices(p, 1, 4, plan, &lines, &e)) << e;
    // One source label per line. Messages about a bad line name it by its label, so the third line
    // is reported as "b:1".
    std::vector<std::string> where = {"a:1", "a:2", "b:1", "b:2"};
    TempDir t;
    ASSERT_EQ(0, WriteReport(lines, where, t.path + "/x", nullptr, &e)) << e;
    // The report orders lines by device, so any input order gives identical files.
    std::vector<std::string> shuffled = {lines[2], lines[0], lines[3], lines[1]};
    ASSERT_EQ(0, WriteReport(shuffled, where, t.path + "/y", nullptr, &e)) << e;
    EXPECT_EQ(Slurp(t.path + "/x/report.txt"), Slurp(t.path + "/y/report.txt"));
    EXPECT_EQ(Slurp(t.path + "/x/devices.jsonl"), Slurp(t.path + "/y/devices.jsonl"));
    // The worst devices' scenarios are written under worst/. Device 3's file must be exactly its
    // drawn scenario text.
    EXPECT_EQ(Slurp(t.path + "/x/worst/device-000003.zsc"), DrawDevice(p, 1, 3).scenario);

    // Status 2 marks a bad set of lines. The message names the first problem found.
    std::vector<std::string> dup = {lines[0], lines[1], lines[1], lines[3]};
    EXPECT_EQ(2, WriteReport(dup, where, t.path + "/z", nullptr, &e));
    EXPECT_EQ("device 1 is given twice", e);
    EXPECT_EQ(2, WriteReport({lines[0], lines[1], lines[3]}, where, t.path + "/z", nullptr, &e));
    EXPECT_EQ("device 2 is missing (3 of 4 devices given)", e);
    // The truncated line has 12 characters, so column 13 is one past its end, where the parser
    // runs out of input.
    std::vector<std::string> bad = {lines[0], lines[1], "{\"device\":2,", lines[3]};
    EXPECT_EQ(2, WriteReport(bad, where, t.path + "/z", nullptr, &e));
    EXPECT_EQ(0u, e.find("b:1: bad JSON at column 13: syntax error")) << e;
    std::string other = lines[2];
    // 8 is the length of "\"seed\":1". Changing it to seed 2 makes the line belong to a different
    // run than the others.
    other.replace(other.find("\"seed\":1"), 8, "\"seed\":2");
    EXPECT_EQ(
        2, WriteReport({lines[0], lines[1], other, lines[3]}, where, t.path + "/z", nullptr, &e));
    EXPECT_NE(std::string::npos, e.find("comes from another run"));
    // A path under the regular file report.txt cannot be created. Failing to write the output
    // gives status 1, apart from the 2 for bad input.
    EXPECT_EQ(1, WriteReport(lines, where, t.path + "/x/report.txt/no", nullptr, &e));
}

// The report's headline and rows, from the lines alone: what one, two and
// three devices ending within a step of three make of them.
TEST(Report, HeadlineAndRowsCountTheLines) {
    Population p = Parse(std::string(kKnown) + "duration 2m\n");
    std::vector<std::string> lines;
    // The median of |0.5|, |-1.0| and |2.5| is 1.0. The within flag is set apart from these
    // values, so -1.0 still counts as within.
    const double residual_steps[3] = {0.5, -1.0, 2.5};
    for (int i = 0; i < 3; i++) {
        // FailedDeviceLine supplies every field of a device line. The loop then overwrites the
        // scored fields, so the report sees only these hand-chosen values.
        desk::Json j = Line(FailedDeviceLine(p, 1, 3, DrawDevice(p, 1, i), ""));
        j["ok"] = true;
        j["within_one_step"] = i < 2;
        j["final_residual_steps"] = residual_steps[i];
        // Within at 60 s and 120 s gives a median of 90 s, 1.5 min. The third device never gets
        // within, so its time is null and stays out of the median.
        j["t_within_s"] = i < 2 ? desk::Json(60 * (i + 1)) : desk::Json(nullptr);
        j["outside_0_50C"] = i;
        // Summed over the three devices: outside gives 0+1+2 = 3 and failed gives 0+2+4 = 6, the
        // two counts in the row below.
        j["failed"] = 2 * i;
        lines.push_back(desk::Dump(j));
    }
    TempDir t;
    std::string e;
    ASSERT_EQ(0, WriteReport(lines, {"a", "b", "c"}, t.path, nullptr, &e)) << e;
    const std::string r = Slurp(t.path + "/report.txt");
    EXPECT_NE(std::string::npos,
              r.find("within one step at the end: 2 of 3 (66.7%); made worse: 0; median time to "
                     "within one step: 1.5 min\n"))
        << r;
    // 3 calls outside 0-50 C apart from 6 failed ones; median |steps| 1.00.
    EXPECT_NE(std::string::npos,
              r.find("\n  turned-often          3   66.7%      0    0.00       0       3       6 "
                     "        -       1.5    0.00%     1.00     0/0         0\n"))
        << r;
}

}  // namespace
}  // namespace fleet

namespace fleet {
namespace {

// The program name is put in front, as argv[0]. The argv pointers point into the by-value args,
// which live until FleetMain returns.
int Main(std::vector<std::string> args) {
    args.insert(args.begin(), "zcal-fleet");
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(&a[0]);
    }
    return FleetMain(static_cast<int>(argv.size()), argv.data());
}

// Reads a lines file and returns each line's device number in file order.
std::vector<int> Devices(const std::string &path) {
    std::vector<int> v;
    std::istringstream in(Slurp(path));
    std::string line;
    while (std::getline(in, line)) {
        v.push_back(Line(line)["device"].get<int>());
    }
    return v;
}

TEST(Cli, ShardsSliceContiguouslyAndErrorsExit) {
    TempDir t;
    const std::string s = t.path + "/s";
    // Seven devices over three shards split 2, 2, 3 in contiguous runs, the last shard taking the
    // remainder.
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(0, Main({"-n", "7", "-t", "1m", "-q", "--shard", std::to_string(k) + "/3",
                           "--lines", s + std::to_string(k)}));
    }
    EXPECT_EQ((std::vector<int>{0, 1}), Devices(s + "0"));
    EXPECT_EQ((std::vector<int>{2, 3}), Devices(s + "1"));
    EXPECT_EQ((std::vector<int>{4, 5, 6}), Devices(s + "2"));
    // The report takes shard files in any order and writes devices.jsonl back in device order.
    EXPECT_EQ(0, Main({"report", "-q", "-o", t.path + "/r", s + "2", s + "0", s + "1"}));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6}), Devices(t.path + "/r/devices.jsonl"));

    // Exit status 2 marks a bad command line or input: a shard index not below the count, a zero
    // count, zero workers, an unknown option, or a missing population or lines file.
    EXPECT_EQ(2, Main({"--shard", "3/3"}));
    EXPECT_EQ(2, Main({"--shard", "0/0"}));
    EXPECT_EQ(2, Main({"--workers", "0"}));
    EXPECT_EQ(2, Main({"--bogus"}));
    EXPECT_EQ(2, Main({"-p", t.path + "/none.zpop"}));
    EXPECT_EQ(2, Main({"scenario", "-n", "3", "3"}));
    EXPECT_EQ(2, Main({"report", "-q", "-o", t.path + "/r2", t.path + "/none.jsonl"}));
    // A lines file that cannot be created is a run failure, status 1, not a usage error.
    EXPECT_EQ(1, Main({"-n", "1", "-t", "1m", "-q", "--lines", t.path + "/no/such/file"}));
}

}  // namespace
}  // namespace fleet
