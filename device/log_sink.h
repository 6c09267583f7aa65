// Where the daemon's log lines go on the simulated device: counted, kept
// (tests), and written to a file and echoed, each line stamped with the
// device time when |stamp| is set.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace device {

struct LogSink {
    uint64_t count = 0;
    bool keep = false;
    std::vector<std::string> lines;  // as the daemon formatted them, with |keep|
    FILE *file = nullptr;
    FILE *echo = nullptr;
    bool stamp = false;  // "[H:MM:SS.mmm] " before each written line

    // The kept lines equal to |line|, and all of them in one text.
    int Count(const std::string &line) const;
    std::string Text() const;
};

// One log message at device time |now_us|.
void LogLine(LogSink *log, const char *text, int64_t now_us);

}  // namespace device
