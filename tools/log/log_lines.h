// Reading a log for zcal-log: logcat's threadtime and brief formats, a bug
// report's logcat sections, the Debian liblog lines that zcald writes to
// stderr (the virtual board), and zcal-sim's daemon.log. Only zcald's own
// lines are kept; other processes' lines are skipped, lines that the log
// viewer wrapped are joined again, and lines that are no log line are
// reported with their numbers.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace zlog {

enum class Format { kUnknown, kThreadtime, kBrief, kLiblog, kSim };
const char *FormatName(Format f);

// One line that zcald wrote.
struct LogLine {
    int line_no = 0;        // 1-based, of the first physical line
    double t = -1;          // seconds (from the year's start, or the run's); < 0: no time
    std::string time_text;  // as the log shows it, "" without a time
    long pid = -1;          // -1 when the format has none
    std::string text;       // the message, wrapped parts joined, no trailing newline
};

struct BadLine {
    int line_no;
    std::string text;
    std::string why;
};

struct ReadLog {
    Format format = Format::kUnknown;  // of the first log line
    bool bug_report = false;
    int lines = 0;        // physical lines read
    int other_lines = 0;  // other processes' lines (and their wrapped parts)
    int joined = 0;       // wrapped parts joined to a zcald line
    std::vector<LogLine> zcald;
    std::vector<BadLine> bad;
};

ReadLog ReadLogLines(std::istream &in);

// True when |text| is one of zcald's messages whole (log_texts.h), false
// for a part of one (a wrapped line) or anything else.
bool IsWholeMessage(const std::string &text);

}  // namespace zlog
