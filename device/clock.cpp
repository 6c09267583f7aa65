#include "device/clock.h"

#include <stdio.h>

namespace device {

std::string FormatSimTime(int64_t us) {
    const char *sign = us < 0 ? "-" : "";
    uint64_t a = static_cast<uint64_t>(us < 0 ? -us : us);
    uint64_t ms = a / 1000;
    char buf[48];
    snprintf(buf, sizeof buf, "%s%llu:%02llu:%02llu.%03llu", sign,
             static_cast<unsigned long long>(ms / 3600000),
             static_cast<unsigned long long>(ms / 60000 % 60),
             static_cast<unsigned long long>(ms / 1000 % 60),
             static_cast<unsigned long long>(ms % 1000));
    return buf;
}

std::string FormatSpan(int64_t us) {
    double s = us / 1e6;
    char buf[48];
    if (s < 120.0) {
        snprintf(buf, sizeof buf, "%g s", s);
    } else if (s < 2 * 3600.0) {
        snprintf(buf, sizeof buf, "%g min", s / 60.0);
    } else if (s < 2 * 86400.0) {
        snprintf(buf, sizeof buf, "%g h", s / 3600.0);
    } else {
        snprintf(buf, sizeof buf, "%g d", s / 86400.0);
    }
    return buf;
}

}  // namespace device
