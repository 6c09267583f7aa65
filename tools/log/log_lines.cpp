/*
 * Turns a log's text into zcald's lines. ReadLogLines reads every physical line, then walks them
 * once: Parse tries the four line formats in turn, IsZcald keeps only zcald's messages, and
 * IsWholeMessage decides whether an unparsed line continues the last zcald line. One Calendar
 * serves the whole walk, so an assumed year carries over from line to line. Lines that fail are
 * recorded with a reason and never stop the reading.
 */
#include "tools/log/log_lines.h"

#include <regex>

#include "tools/log/messages.h"

namespace zlog {

const char *FormatName(Format f) {
    switch (f) {
        case Format::kThreadtime:
            return "logcat threadtime";
        case Format::kBrief:
            return "logcat brief";
        case Format::kLiblog:
            return "liblog stderr";
        case Format::kSim:
            return "zcal-sim";
        default:
            return "unknown";
    }
}

bool IsWholeMessage(const std::string &text) {
    std::vector<std::string> values;
    // A wrapped part of a message fails every known format, because a match must use up the whole
    // text.
    return MatchMessage(text, &values) != Msg::kNone;
}

namespace {

// "[YYYY-]MM-DD HH:MM:SS.mmm [UID] PID TID L TAG: message"
const std::regex kThreadtime(
    R"(^(?:(\d{4})-)?(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d+)\s+(?:\S+\s+)?(\d+)\s+\d+\s+[VDIWEFS] (.*)$)");
// "L/TAG(PID): message"
const std::regex kBrief(R"(^[VDIWEFS]/[^(]*\(\s*(\d+)\): (.*)$)");
// Debian's liblog on stderr: "TAG L MM-DD HH:MM:SS PID TID message"
const std::regex kLiblog(R"(^\S+ [VDIWEF] (\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\s+(\d+)\s+\d+ (.*)$)");
// zcal-sim's daemon.log: "[H:MM:SS.mmm] message"
const std::regex kSim(R"(^\[(\d+):(\d\d):(\d\d)\.(\d{3})\] ?(.*)$)");
// What starts like one of them; such a line that does not parse is bad.
const std::regex kHeaderLike(R"(^((\d{4}-)?\d\d-\d\d \d|[VDIWEFS]/|\[\d|\S+ [VDIWEF] \d\d-\d\d ))");

long DaysFromCivil(long y, unsigned m, unsigned d) {
    // Counting years from March puts February and its leap day at the end of the year. For
    // example, 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4*146097 +
    // 135080 - 719468 = 0, so the result counts days from 1970-01-01.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

bool IsZcald(const std::string &message) {
    size_t i = message.find_first_not_of(" \t");
    return i != std::string::npos &&
           (message.compare(i, 6, "tavrin") == 0 || message.compare(i, 6, "tavaoz") == 0);
}

bool HasControl(const std::string &s) {
    for (unsigned char c : s) {
        // Tab is allowed; a carriage return is already stripped before this check, and bytes from
        // 0x80 up count as text.
        if (c < 0x20 && c != '\t') {
            return true;
        }
    }
    return false;
}

struct Parsed {
    Format format = Format::kUnknown;
    double t = -1;
    std::string time_text;
    long pid = -1;
    std::string message;
};

// Logcat without a year: the year is assumed, and a month that goes back by
// more than half a year starts the next one.
struct Calendar {
    long year = 2001;
    int last_month = 0;
    double Seconds(long y, int mo, int d, int h, int mi, int s, double frac) {
        if (y < 0) {
            // For example, month 1 after month 12 gives 1 + 6 < 12, so the year moves on; month 1
            // after month 7 gives 7 < 7, which keeps it.
            if (last_month && mo + 6 < last_month) {
                year++;
            }
            last_month = mo;
            y = year;
        }
        return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400.0 +
               h * 3600.0 + mi * 60.0 + s + frac;
    }
};

bool Parse(const std::string &line, Calendar *cal, Parsed *p) {
    std::smatch m;
    if (std::regex_match(line, m, kThreadtime)) {
        std::string tag_msg = m[9];
        size_t colon = tag_msg.find(": ");
        // A threadtime header without a tag separator is not parsed; ReadLogLines then reports it
        // as a line that starts like a log line.
        if (colon == std::string::npos) {
            return false;
        }
        p->format = Format::kThreadtime;
        p->time_text = line.substr(0, static_cast<size_t>(m.position(7) + m.length(7)));
        p->t = cal->Seconds(m[1].matched ? std::stol(m[1]) : -1, std::stoi(m[2]), std::stoi(m[3]),
                            std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]),
                            std::stod("0." + m[7].str()));
        p->pid = std::stol(m[8]);
        p->message = tag_msg.substr(colon + 2);
        return true;
    }
    if (std::regex_match(line, m, kBrief)) {
        p->format = Format::kBrief;
        p->pid = std::stol(m[1]);
        p->message = m[2];
        return true;
    }
    if (std::regex_match(line, m, kLiblog)) {
        p->format = Format::kLiblog;
        p->time_text =
            line.substr(static_cast<size_t>(m.position(1)),
                        static_cast<size_t>(m.position(5) + m.length(5) - m.position(1)));
        // This format has no year and no fraction, so the Calendar supplies the year and the
        // seconds are whole.
        p->t = cal->Seconds(-1, std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                            std::stoi(m[5]), 0);
        p->pid = std::stol(m[6]);
        p->message = m[7];
        return true;
    }
    if (std::regex_match(line, m, kSim)) {
        p->format = Format::kSim;
        // time_text is what lies between the brackets: "[1:02:03.456]" gives "1:02:03.456" and t =
        // 3600 + 120 + 3 + 0.456 = 3723.456, with pid left at -1.
        p->time_text = line.substr(1, line.find(']') - 1);
        p->t = std::stol(m[1]) * 3600.0 + std::stoi(m[2]) * 60.0 + std::stoi(m[3]) +
               std::stoi(m[4]) / 1000.0;
        p->message = m[5];
        return true;
    }
    return false;
}

bool IsSectionHeader(const std::string &line) {
    return line.compare(0, 7, "------ ") == 0;
}

bool IsLogSection(const std::string &line) {
    return IsSectionHeader(line) && line.find("(logcat") != std::string::npos;
}

}  // namespace

ReadLog ReadLogLines(std::istream &in) {
    ReadLog r;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A first pass is needed because a bug report is recognised by any logcat section header,
        // and that header may come after other sections' lines.
        r.bug_report = r.bug_report || IsLogSection(line);
        lines.push_back(line);
    }
    r.lines = static_cast<int>(lines.size());
    Calendar cal;
    // In a bug report only lines inside logcat sections count, so reading starts outside one; a
    // plain log is read whole.
    bool in_section = !r.bug_report;
    // What the last log line was: none yet, zcald's, or another process's.
    enum { kNoLine, kZcald, kOther } last = kNoLine;
    for (size_t n = 0; n < lines.size(); n++) {
        const std::string &line = lines[n];
        const int line_no = static_cast<int>(n + 1);
        if (r.bug_report && IsSectionHeader(line)) {
            in_section = IsLogSection(line);
            last = kNoLine;
            continue;
        }
        // Skipped lines leave |last| as it was, so a wrapped part after a blank line can still
        // join.
        if (!in_section || line.find_first_not_of(" \t") == std::string::npos ||
            line.compare(0, 10, "--------- ") == 0) {
            continue;  // outside the log, blank, or logcat's buffer banner
        }
        if (HasControl(line)) {
            r.bad.push_back({line_no, line, "control characters: not text"});
            last = kNoLine;
            continue;
        }
        Parsed p;
        if (Parse(line, &cal, &p)) {
            // Only the first parsed line decides the reported format; later lines in another
            // format are still read.
            if (r.format == Format::kUnknown) {
                r.format = p.format;
            }
            if (!IsZcald(p.message)) {
                r.other_lines++;
                last = kOther;
                continue;
            }
            r.zcald.push_back({line_no, p.t, p.time_text, p.pid, p.message});
            last = kZcald;
            continue;
        }
        // Checked before joining, so a malformed header is never glued onto a zcald line.
        if (std::regex_search(line, kHeaderLike)) {
            r.bad.push_back({line_no, line, "starts like a log line but does not parse"});
            last = kNoLine;
        } else if (last == kZcald && !IsWholeMessage(r.zcald.back().text)) {
            // Parts are appended with no separator, and |last| stays kZcald, so further parts keep
            // joining until the message matches a known one whole.
            r.zcald.back().text += line;  // a wrapped part
            r.joined++;
        } else if (last == kOther) {
            r.other_lines++;  // a wrapped part of another process's line
        } else {
            r.bad.push_back({line_no, line,
                             last == kZcald ? "no log line, and the zcald line before it is whole"
                                            : "no log line"});
            last = kNoLine;
        }
    }
    return r;
}

}  // namespace zlog
