// Scenarios: what the simulated device goes through, as a small text format
// (sim/README.md documents it): the settings of the whole run and the timed
// events (device/events.h). The parser reads the text and builds them, and
// nothing else: device/catalogue.h finds scenarios by name or path and loads
// the recordings they play.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "device/clock.h"
#include "device/events.h"

namespace device {

// A recorded trace of the device's true acceleration, resampled to the 50 Hz
// cycle when the scenario is read (device/recording.h).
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
    std::vector<Recording> recordings;  // the "play" events' traces, by ev::Play::recording
};

// Parses |text|. On error returns false and sets |error| to "LINE: message"
// (LINE being the 1-based line number).
bool ParseScenario(const std::string &text, const std::string &origin, Scenario *out,
                   std::string *error);

// The words of a line, split at spaces and tabs.
std::vector<std::string> SplitWords(const std::string &line);

// Time with an optional unit: 90, 90s, 1.5m, 2h, 1d, 250ms. Returns false when
// it isn't one. |allow_negative| admits a leading sign.
bool ParseDuration(const std::string &text, bool allow_negative, int64_t *us);

}  // namespace device
