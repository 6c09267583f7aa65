// Scenarios: what the simulated device goes through, as a small text format
// (sim/README.md documents it). Built-in scenarios are the files of
// sim/scenarios/, compiled into the tool.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim {

enum EventKind {
    kEvPose,         // a = pitch deg, b = roll deg, span = ramp time
    kEvTurn,         // pitch += 180 over span
    kEvMove,         // a = amplitude g, span = how long (0: until rest)
    kEvRest,         //
    kEvTemp,         // a = degrees C, span = ramp time
    kEvBias,         // a = g, span = ramp time
    kEvNoise,        // a = g
    kEvStatus,       // i = status word
    kEvFault,        // i = command, reg = register or -1, result, span (0: for good)
    kEvClearFaults,  //
    kEvDataDir,      // i = DataDirMode
    kEvRestart,      // new daemon process, chip untouched
    kEvReboot,       // chip powered off and on, then a new daemon process
    kEvStop,         // daemon process killed, not started again until restart/reboot
    kEvReg,          // reg = address, i = value: poke a live register
    kEvClock,        // span = wall-clock step (signed)
    kEvWork,         // span = virtual time each cycle's work takes
    kEvHold,    // hand-held: p = wander deg, tilt deg, band lo, hi Hz, acceleration g, its band
                // lo, hi Hz, pause and burst shares, pose pitch, roll (i = 1: the pose it is
                // in); span (0: until rest)
    kEvWalk,    // walking: i = 1 in a pocket; p = step Hz, acceleration g; span
    kEvRide,    // in a vehicle: p = vibration g, manoeuvres g; span
    kEvPickUp,  // picked up and put down: p = tilt deg; span = held
    kEvPlay,    // i = recording index, b = 1 with the chip's noise
    kEvSway,    // slow rhythmic motion: p = rate Hz, angle deg, acceleration g; span
};

enum DataDirMode { kDataOk = 0, kDataMissing, kDataReadOnly };

struct Event {
    int64_t t_us = 0;
    EventKind kind = kEvRest;
    double a = 0.0;
    double b = 0.0;
    int64_t span_us = 0;
    int i = 0;
    int reg = -1;
    int result = 0;
    int line = 0;
    double p[11] = {};                  // a motion model's parameters
    double level[3] = {0.0, 0.0, 0.0};  // "noise chip": per-axis level, g
};

// A recorded trace of the device's true acceleration, resampled to the 50 Hz
// cycle when the scenario is read.
struct Recording {
    std::string source;  // the file, or the built-in recording's name
    double rate_hz = 50.0;
    std::string units;            // as stated: "g", "m/s2" or "counts N"
    std::vector<float> x, y, z;   // g, one per 20 ms from the start
    std::vector<uint8_t> moving;  // the true acceleration changed around the sample
    std::vector<uint8_t> quiet;   // and no such change in the 2 s up to it
    // Where the recorded device rested (its quiet samples): the median |a|
    // lying face up, face down and otherwise, g (0: it never rested so), and
    // the median Z face up and face down.
    double rest_norm[3] = {0.0, 0.0, 0.0};
    double rest_z[2] = {0.0, 0.0};
};

struct Scenario {
    std::string name;
    std::string about;
    std::string origin;  // "built-in" or the file's path
    int64_t duration_us = 10LL * 60 * 1000000;
    uint64_t seed = 1;
    int32_t layout = 0;
    std::string chip_id = "KQB218T Chip sim";
    bool temperature_signed = false;
    uint8_t power_on_regs[256] = {};
    double move_default_g = 0.3;
    bool has_aoz_file = false;
    std::string aoz_file;               // contents placed in the data directory before the run
    std::vector<Event> events;          // sorted by time, stable
    std::vector<Recording> recordings;  // the "play" events' traces, by Event::i
};

// Parses |text|. On error returns false and sets |error| to "LINE: message"
// (LINE being the 1-based line number).
bool ParseScenario(const std::string &text, const std::string &origin, Scenario *out,
                   std::string *error);

// Time with an optional unit: 90, 90s, 1.5m, 2h, 1d, 250ms. Returns false when
// it isn't one. |allow_negative| admits a leading sign.
bool ParseDuration(const std::string &text, bool allow_negative, int64_t *us);

// "1:02:03.450" for 3723450000 us; days become hours.
std::string FormatSimTime(int64_t us);

// A short human form: "90 s", "20 min", "1.5 h", "1 d".
std::string FormatSpan(int64_t us);

struct BuiltinScenario {
    const char *name;
    const char *text;
};

// The shipped scenarios, in the order --list shows them. The first is the default.
const std::vector<BuiltinScenario> &BuiltinScenarios();

// The recordings the shipped scenarios play, by file name.
const std::vector<BuiltinScenario> &BuiltinRecordings();

// Loads a built-in scenario by name, or else a file by path.
bool LoadScenario(const std::string &name_or_path, Scenario *out, std::string *error);

}  // namespace sim
