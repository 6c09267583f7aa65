// JSON for the desk tools, through nlohmann/json (Debian nlohmann-json3-dev),
// the keys kept in the order written. Never in the daemon.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace desk {

using Json = nlohmann::ordered_json;

// |v| rounded as printf's |fmt| rounds it, as a JSON number; NaN and infinity
// as null. nlohmann/json writes a number's shortest form: what printf pads
// with trailing zeros ("360.000", "0.2500") is written without them ("360",
// "0.25"), the same value.
Json Number(double v, const char *fmt);

// |j| on one line. Text that is not UTF-8 (a garbled AOZ file) gets U+FFFD
// in place of the bytes that aren't, so the line stays valid JSON.
std::string Dump(const Json &j);

// Parses one line; false with |error| saying where it went wrong.
bool ParseLine(const std::string &line, Json *out, std::string *error);

}  // namespace desk
