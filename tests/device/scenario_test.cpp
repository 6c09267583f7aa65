// The scenario format: times, every command, errors with their line numbers,
// and the shipped scenarios.
#include <gtest/gtest.h>

#include <set>

#include "device/catalogue.h"
#include "device/chip.h"

namespace device {
namespace {

// Each case is the text, whether a leading sign is allowed, whether parsing should succeed and the
// microseconds expected; a bare number is seconds, so "90" gives 90,000,000, and units add up, as
// "7h10m" gives 25,200,000,000 + 600,000,000 = 25,800,000,000.
TEST(SimScenarioTime, DurationsWithUnits) {
    struct Case {
        const char *text;
        bool negative_ok;
        bool ok;
        int64_t us;
    } cases[] = {
        {"90", false, true, 90000000},
        {"90s", false, true, 90000000},
        {"1.5m", false, true, 90000000},
        {"2h", false, true, 7200000000LL},
        {"1d", false, true, 86400000000LL},
        {"250ms", false, true, 250000},
        {"40us", false, true, 40},
        {"7h10m", false, true, 25800000000LL},
        {"1m30s", false, true, 90000000},
        {"-2s", true, true, -2000000},
        {"+500ms", true, true, 500000},
        {"-2s", false, false, 0},
        {"", false, false, 0},
        {"abc", false, false, 0},
        {"5x", false, false, 0},
        {"1h30", false, false, 0},  // a bare number only on its own
        {"s", false, false, 0},
        {"1..2s", false, false, 0},
        {"500d", false, false, 0},  // beyond what a run may ask
    };
    for (const Case &c : cases) {
        int64_t us = -1;
        EXPECT_EQ(ParseDuration(c.text, c.negative_ok, &us), c.ok) << c.text;
        // The value is compared only on success; failing cases leave it unchecked.
        if (c.ok) {
            EXPECT_EQ(us, c.us) << c.text;
        }
    }
    // 3,723,450,000 us is 3,723.45 s, shown as 1:02:03.450; hours do not wrap at a day, so 90,061
    // s reads 25:01:01.000.
    EXPECT_EQ(FormatSimTime(3723450000LL), "1:02:03.450");
    EXPECT_EQ(FormatSimTime(90061000000LL), "25:01:01.000");
}

// Settings land in Scenario fields, while "bias" and every "at" line become events; "seed 0x10" is
// read as hex, 16, and "about" loses its trailing spaces.
TEST(SimScenarioParse, SettingsAndEvents) {
    const char *text =
        "# a comment\n"
        "name trial\n"
        "about Two words.   \n"
        "duration 1h\n"
        "seed 0x10\n"
        "layout 5\n"
        "chip-id KQB218T\n"
        "temp-format signed\n"
        "reg 0x23 0x9E\n"
        "aoz-file 25.0 1 2\n"
        "bias 0.2   # trailing comment\n"
        "at 2m turn over 3s\n"
        "at 1m fault writereg:0x24 -5 for 10s\n"
        "at 1m status 0xFFFF\n"
        "at 90s datadir readonly\n"
        "at 3m reboot\n"
        "at 4m move for 1m\n"
        "at 5m clock -1s\n";
    Scenario sc;
    std::string err;
    ASSERT_TRUE(ParseScenario(text, "t.zsc", &sc, &err)) << err;
    EXPECT_EQ(sc.name, "trial");
    EXPECT_EQ(sc.about, "Two words.");
    EXPECT_EQ(sc.duration_us, 3600000000LL);
    EXPECT_EQ(sc.seed, 16u);
    EXPECT_EQ(sc.layout, 5);
    EXPECT_EQ(sc.chip_id, "KQB218T");
    EXPECT_TRUE(sc.temperature_signed);
    EXPECT_EQ(sc.power_on_regs[0x23], 0x9E);
    // The aoz-file text is stored with a CR LF line end added.
    EXPECT_EQ(sc.aoz_file, "25.0 1 2\r\n");
    ASSERT_EQ(sc.events.size(), 8u);
    // Sorted by time, lines of equal time in file order.
    const std::vector<Event> &e = sc.events;
    ASSERT_TRUE(std::holds_alternative<ev::Bias>(e[0].what));
    EXPECT_EQ(std::get<ev::Bias>(e[0].what).g, 0.2);
    // From "writereg:0x24 -5 for 10s": the write-register command, register 0x24, result -5 and a
    // 10 s span.
    const auto &fault = std::get<ev::Fault>(e[1].what);
    EXPECT_EQ(fault.cmd, kCmdWriteReg);
    EXPECT_EQ(fault.reg, 0x24);
    EXPECT_EQ(fault.result, -5);
    EXPECT_EQ(fault.for_us, 10000000);
    EXPECT_EQ(e[1].t_us, 60000000);
    EXPECT_EQ(e[1].line, 13);
    // 0xFFFF is taken as a signed 16-bit word, so it reads -1.
    EXPECT_EQ(std::get<ev::Status>(e[2].what).word, -1);  // the 16-bit word, signed
    EXPECT_EQ(std::get<ev::DataDir>(e[3].what).mode, kDataReadOnly);
    EXPECT_EQ(std::get<ev::Turn>(e[4].what).over_us, 3000000);
    EXPECT_TRUE(std::holds_alternative<ev::Reboot>(e[5].what));
    EXPECT_FALSE(std::get<ev::Move>(e[6].what).amplitude_g);  // the scenario's default
    EXPECT_EQ(std::get<ev::ClockStep>(e[7].what).step_us, -1000000);
    // Each kind to the layer that acts on it.
    EXPECT_EQ(LayerOf(e[0]), Layer::kMotion);
    EXPECT_EQ(LayerOf(e[1]), Layer::kChip);
    EXPECT_EQ(LayerOf(e[3]), Layer::kFiles);
    EXPECT_EQ(LayerOf(e[5]), Layer::kProcess);
    EXPECT_EQ(LayerOf(e[7]), Layer::kClock);
}

// Each message starts with the 1-based line that failed; blank lines count, so the bad time on the
// third line reports 3.
TEST(SimScenarioParse, ErrorsNameTheLine) {
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"bias 0.1\nfrobnicate 3\n", "2: unknown command 'frobnicate'"},
        {"\n\nat soon turn\n", "3: bad time 'soon'"},
        {"at 1m\n", "1: 'at' needs a time and a command"},
        {"face sideways\n", "1: 'face' needs 'up' or 'down'"},
        {"at 1m fault wibble -5\n", "1: unknown command 'wibble'"},
        {"at 1m fault raw:0x23 -5\n", "1: only readreg and writereg take a register"},
        {"at 1m fault raw\n", "1: 'fault' needs a command and a result"},
        {"restart\n", "1: 'restart' needs a time"},
        {"temp 300\n", "1: temperature out of the range"},
        {"at 1m turn over\n", "1: 'over' needs a duration"},
        {"at 1m turn sideways\n", "1: unexpected 'sideways'"},
        {"reg 0x123 1\n", "1: 'reg' needs an address and a byte"},
        {"duration 0\n", "1: 'duration' needs a positive duration"},
        {"chip-id 123456789012345678901\n", "1: 'chip-id' is at most 20 characters"},
        {"datadir gone\n", "1: 'datadir' needs ok, missing or readonly"},
        {"noise -1\n", "1: 'noise' needs a standard deviation"},
        {"work 0ms\n", "1: 'work' needs a duration from 1us to 10s"},  // a cycle takes time
        {"work 11s\n", "1: 'work' needs a duration from 1us to 10s"},
        {"hold band 2 1\n", "1: 'band' needs LO HI in Hz with LO below HI"},
        {"hold acc-band 0.5\n", "1: 'hold' needs two frequencies in Hz after 'acc-band'"},
        {"hold pauses 0.8 bursts 0.3\n", "1: 'pauses' and 'bursts' share at most the whole time"},
        {"hold here sideways\n", "1: unexpected 'sideways'"},
        {"walk in car\n", "1: 'walk in' is 'in hand' or 'in pocket'"},
        {"sway rate 5\n", "1: 'sway' needs a rate of 0.2 to 3 Hz after 'rate'"},
        {"play r.csv rate 50\n", "1: 'play' needs the recording's units"},
        {"play r.csv units furlongs\n", "1: 'units' is g, mg, m/s2 or counts PER_G"},
    };
    for (const Case &c : cases) {
        Scenario sc;
        std::string err;
        EXPECT_FALSE(ParseScenario(c.text, "x.zsc", &sc, &err)) << c.text;
        // rfind at position 0 checks only that the message starts with the expected text, so a
        // message may carry more after it, such as the list of units.
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << "got: " << err;
    }
}

// The built-in list must hold at least five scenarios with "desk" first; each must load under its
// own name, carry an about text and appear only once, which the set insertion checks.
TEST(SimScenarioBuiltin, EveryShippedScenarioParsesAndIsNamedOnce) {
    const auto &list = BuiltinScenarios();
    ASSERT_GE(list.size(), 5u);
    EXPECT_STREQ(list.front().name, "desk");
    std::set<std::string> names;
    for (const BuiltinScenario &b : list) {
        Scenario sc;
        std::string err;
        EXPECT_TRUE(LoadScenario(b.name, &sc, &err)) << b.name << ": " << err;
        EXPECT_FALSE(sc.about.empty()) << b.name;
        EXPECT_TRUE(names.insert(b.name).second) << b.name;
    }
    Scenario day;
    std::string err;
    ASSERT_TRUE(LoadScenario("day", &day, &err));
    // 4,320,000 cycles of 20,000 us are 86,400 s, one day.
    EXPECT_EQ(day.duration_us / 20000, 4320000);  // the benchmark's 4.32 million cycles
}

// A name that is not built in and a path that cannot be read give different messages; the path
// message is checked only as a prefix.
TEST(SimScenarioBuiltin, UnknownNameOrFileIsAClearError) {
    Scenario sc;
    std::string err;
    EXPECT_FALSE(LoadScenario("no-such-scenario", &sc, &err));
    EXPECT_EQ(err, "unknown scenario 'no-such-scenario' (zcal-sim --list names the built-in ones)");
    EXPECT_FALSE(LoadScenario("/nonexistent/x.zsc", &sc, &err));
    EXPECT_EQ(err.rfind("cannot read scenario file /nonexistent/x.zsc", 0), 0u) << err;
}

}  // namespace
}  // namespace device
