// Where scenarios come from: the shipped ones (device/scenarios/, compiled
// in, with the recordings of device/recordings/) and files; read whole, with
// the recordings their "play" events name.
#pragma once

#include <string>
#include <vector>

#include "device/scenario.h"

namespace device {

struct BuiltinScenario {
    const char *name;
    const char *text;
};

// The shipped scenarios, in the order --list shows them. The first is the default.
const std::vector<BuiltinScenario> &BuiltinScenarios();

// The recordings the shipped scenarios play, by file name.
const std::vector<BuiltinScenario> &BuiltinRecordings();

// Parses |text| and loads the recordings it plays: a file beside the scenario
// file |origin| (or at an absolute path), else a shipped recording of that
// name. Errors as ParseScenario's, "LINE: message".
bool ReadScenario(const std::string &text, const std::string &origin, Scenario *out,
                  std::string *error);

// Reads a built-in scenario by name, or else a file by path.
bool LoadScenario(const std::string &name_or_path, Scenario *out, std::string *error);

}  // namespace device
