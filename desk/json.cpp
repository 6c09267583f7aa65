#include "desk/json.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace desk {

Json Number(double v, const char *fmt) {
    if (!isfinite(v)) {
        return nullptr;
    }
    char buf[64];
    snprintf(buf, sizeof buf, fmt, v);
    const double rounded = strtod(buf, nullptr);
    // Whole values as integers: printf's %g writes them without a point, and
    // so does nlohmann/json then.
    if (rounded == floor(rounded) && fabs(rounded) < 9007199254740992.0 &&
        !(rounded == 0.0 && signbit(rounded))) {
        return static_cast<int64_t>(rounded);
    }
    return rounded;
}

std::string Dump(const Json &j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool ParseLine(const std::string &line, Json *out, std::string *error) {
    try {
        *out = Json::parse(line);
    } catch (const Json::parse_error &e) {
        // The library's own words, from the "syntax error" on.
        const std::string what = e.what();
        const size_t from = what.find("syntax error");
        *error = "bad JSON at column " + std::to_string(e.byte) +
                 (from == std::string::npos ? std::string() : ": " + what.substr(from));
        return false;
    }
    if (!out->is_object()) {
        *error = "not a JSON object";
        return false;
    }
    return true;
}

}  // namespace desk
