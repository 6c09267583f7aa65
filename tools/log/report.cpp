/*
 * Turns a ReadLog and the Story built from it into three outputs: a fixed-width text table, one
 * JSON object on a single line, and a plot directory of CSV files with a gnuplot script. The three
 * functions only read the log and story. PrintTable and PrintJson write to the stream they are
 * given, while DrawPlot writes files under a directory and puts its outcome in message. A negative
 * pid or time is shown as "-" in the table and null in JSON, as are numbers left at kUnknown in
 * JSON. The read step's bad lines and the story's unknown zcald lines are listed together.
 */
#include "tools/log/report.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "desk/plot.h"

namespace zlog {

namespace {

// The returned pointer points into s when s is not empty, so it is only valid while s lives.
const char *Or(const std::string &s, const char *none) {
    return s.empty() ? none : s.c_str();
}

// Process pids default to -1 when the log gives none.
std::string Pid(long pid) {
    return pid < 0 ? "-" : std::to_string(pid);
}

// Hours since the first timed point, for the plot's axis.
double Hours(const Story &s, double t) {
    // t0 begins at the first event time that is known, then drops to any earlier process time. For
    // example, a first timed event at 7200 s and a process at 7000 s give t0 = 7000, so t = 10600
    // maps to 1.0 hour.
    double t0 = -1;
    for (const Event &e : s.events) {
        if (e.t >= 0) {
            t0 = e.t;
            break;
        }
    }
    for (const Process &p : s.processes) {
        if (p.t >= 0 && (t0 < 0 || p.t < t0)) {
            t0 = p.t;
        }
    }
    return (t - t0) / 3600.0;
}

// The exact comparison works because unknown values are assigned kUnknown itself and never
// computed from it.
nlohmann::json Number(double v) {
    return v == kUnknown ? nlohmann::json(nullptr) : nlohmann::json(v);
}

}  // namespace

// Writes a summary line, then one row per event and one per process, then the trim fields, the
// flags and the lines not understood. Each event's process index is used directly, because the
// Builder opens a process before it adds any event.
void PrintTable(FILE *out, const std::string &name, const ReadLog &log, const Story &s) {
    fprintf(out,
            "zcal-log: %s: %d lines (%s%s), %zu of zcald, %d of other processes, %d wrapped parts "
            "joined\n",
            name.c_str(), log.lines, FormatName(log.format), log.bug_report ? ", bug report" : "",
            log.zcald.size(), log.other_lines, log.joined);
    fprintf(out, "\n%-20s %7s %6s  %-10s %s\n", "time", "pid", "line", "event", "what");
    for (const Event &e : s.events) {
        fprintf(out, "%-20s %7s %6d  %-10s %s\n", Or(e.time_text, "-"),
                Pid(s.processes[static_cast<size_t>(e.process)].pid).c_str(), e.line_no,
                e.kind.c_str(), e.text.c_str());
    }
    fprintf(out, "\nprocesses\n");
    fprintf(out, "  %-20s %7s  %-16s %-17s %7s %7s %7s %6s %7s %5s %8s %7s\n", "started", "pid",
            "start", "restore", "settled", "progr", "refused", "failed", "rollbk", "saves",
            "failsave", "driver");
    for (const Process &p : s.processes) {
        fprintf(out, "  %-20s %7s  %-16s %-17s %7d %7d %7d %6d %7d %5d %8d %7d\n",
                Or(p.time_text, "-"), Pid(p.pid).c_str(), p.start.c_str(), Or(p.restore, "-"),
                p.settled, p.programmed, p.refused, p.failed, p.rollbacks, p.saves, p.failed_saves,
                p.driver_faults);
    }
    if (!s.trim.empty()) {
        fprintf(out, "\ntrim field over time:");
        for (const Point &p : s.trim) {
            // Trim points hold whole field values stored as doubles, so the cast loses nothing.
            fprintf(out, " %d", static_cast<int>(p.value));
        }
        fprintf(out, "\n");
    }
    // When there are flags, the colon is followed by nothing and the flags are listed below it.
    fprintf(out, "\nneeds a look: %s\n", s.flags.empty() ? "nothing" : "");
    for (const Flag &f : s.flags) {
        fprintf(out, "  line %d%s%s: %s\n", f.line_no, f.time_text.empty() ? "" : ", ",
                f.time_text.c_str(), f.text.c_str());
    }
    if (!log.bad.empty() || !s.unknown.empty()) {
        fprintf(out, "\nlines not understood:\n");
        for (const BadLine &b : log.bad) {
            // %.80s cuts a long line's text to 80 characters so the table stays readable.
            fprintf(out, "  line %d: %s: %.80s\n", b.line_no, b.why.c_str(), b.text.c_str());
        }
        for (const BadLine &b : s.unknown) {
            fprintf(out, "  line %d: %s: %.80s\n", b.line_no, b.why.c_str(), b.text.c_str());
        }
    }
}

// Carries the same content as the table plus the numbers behind each event and process, and the
// temperature points, which the table leaves out.
void PrintJson(FILE *out, const std::string &name, const ReadLog &log, const Story &s) {
    using nlohmann::json;
    json j;
    j["file"] = name;
    j["format"] = FormatName(log.format);
    j["bug_report"] = log.bug_report;
    j["lines"] = log.lines;
    j["zcald_lines"] = log.zcald.size();
    j["other_lines"] = log.other_lines;
    j["joined"] = log.joined;
    json procs = json::array();
    for (const Process &p : s.processes) {
        procs.push_back({{"pid", p.pid < 0 ? json(nullptr) : json(p.pid)},
                         {"line", p.line_no},
                         {"time", p.time_text},
                         {"start", p.start},
                         {"restore", p.restore},
                         {"restored_field", Number(p.restored_field)},
                         {"settled", p.settled},
                         {"programmed", p.programmed},
                         {"refused", p.refused},
                         {"failed", p.failed},
                         {"rollbacks", p.rollbacks},
                         {"saves", p.saves},
                         {"failed_saves", p.failed_saves},
                         {"engine_restarts", p.engine_restarts},
                         {"driver_faults", p.driver_faults}});
    }
    j["processes"] = procs;
    json events = json::array();
    for (const Event &e : s.events) {
        events.push_back({{"line", e.line_no},
                          {"time", e.time_text},
                          {"t_s", e.t < 0 ? json(nullptr) : json(e.t)},
                          {"process", e.process},
                          {"kind", e.kind},
                          {"ok", e.ok},
                          {"text", e.text},
                          {"offset_g", Number(e.offset_g)},
                          {"temperature_c", Number(e.temperature_c)},
                          {"field_before", Number(e.field_before)},
                          {"field_after", Number(e.field_after)}});
    }
    j["events"] = events;
    json trim = json::array();
    for (const Point &p : s.trim) {
        trim.push_back({{"line", p.line_no},
                        {"t_s", p.t < 0 ? json(nullptr) : json(p.t)},
                        {"field", p.value}});
    }
    j["trim"] = trim;
    json temps = json::array();
    for (const Point &p : s.temperature) {
        temps.push_back(
            {{"line", p.line_no}, {"t_s", p.t < 0 ? json(nullptr) : json(p.t)}, {"c", p.value}});
    }
    j["temperature"] = temps;
    json flags = json::array();
    for (const Flag &f : s.flags) {
        flags.push_back(
            {{"kind", f.kind}, {"line", f.line_no}, {"time", f.time_text}, {"text", f.text}});
    }
    j["flags"] = flags;
    json bad = json::array();
    for (const BadLine &b : log.bad) {
        bad.push_back({{"line", b.line_no}, {"why", b.why}, {"text", b.text}});
    }
    // Unknown zcald lines go into the same bad_lines array as the read step's bad lines, with
    // their own why text telling them apart.
    for (const BadLine &b : s.unknown) {
        bad.push_back({{"line", b.line_no}, {"why", b.why}, {"text", b.text}});
    }
    j["bad_lines"] = bad;
    // Replaced, not refused: a log may hold any bytes.
    fprintf(out, "%s\n", j.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

// A story without times is not an error: the function returns true with an explanatory message and
// writes no files.
bool DrawPlot(const std::string &dir, const Story &s, std::string *message) {
    if (!s.timed) {
        *message = "the log has no times (brief format): no plot";
        return true;
    }
    // Points without a time are skipped. A failed fclose also makes the function return false, so
    // a write that only fails at flush still counts as a failure.
    auto write = [&](const std::string &file, const std::vector<Point> &points,
                     const char *header) {
        std::string path = dir + "/" + file;
        FILE *f = fopen(path.c_str(), "w");
        if (!f) {
            *message = "cannot write " + path + ": " + strerror(errno);
            return false;
        }
        fprintf(f, "%s\n", header);
        for (const Point &p : points) {
            if (p.t >= 0) {
                fprintf(f, "%.6f,%g\n", Hours(s, p.t), p.value);
            }
        }
        // The trim holds until the log ends.
        if (&points == &s.trim && !points.empty() && s.t_end > points.back().t) {
            // Repeats the last field at the log's end time so the step line reaches the end. For
            // example, a last trim at 2.0 h with field 5 and a log ending at 3.5 h add the row
            // "3.5,5". The address comparison tells the trim list apart from the temperature list.
            fprintf(f, "%.6f,%g\n", Hours(s, s.t_end), points.back().value);
        }
        return fclose(f) == 0;
    };
    // The || stops early, so temperature.csv is not written when trim.csv fails.
    if (!write("trim.csv", s.trim, "hours,field") ||
        !write("temperature.csv", s.temperature, "hours,celsius")) {
        return false;
    }
    std::string gp = dir + "/plot.gp";
    FILE *f = fopen(gp.c_str(), "w");
    if (!f) {
        *message = "cannot write " + gp + ": " + strerror(errno);
        return false;
    }
    // The script names its files relative to gnuplot's working directory. "skip 1" passes over
    // each CSV header row, the trim is drawn as a staircase, and temperatures use the second y
    // axis.
    fprintf(f,
            "# Draws zcal-log.png from trim.csv and temperature.csv: gnuplot plot.gp\n"
            "set terminal pngcairo size 1200,600 font 'sans,10'\n"
            "set output 'zcal-log.png'\n"
            "set datafile separator ','\n"
            "set key top left\n"
            "set xlabel 'hours from the first line'\n"
            "set ylabel 'AOZ trim field (steps)'\n"
            "set y2label 'chip temperature (C)'\n"
            "set ytics nomirror\n"
            "set y2tics\n"
            "set grid\n"
            "plot 'trim.csv' skip 1 using 1:2 with steps lw 2 title 'trim field', \\\n"
            "     'temperature.csv' skip 1 using 1:2 axes x1y2 with points pt 7 title 'temperature "
            "at a settled "
            "offset'\n");
    if (fclose(f) != 0) {
        *message = "cannot write " + gp;
        return false;
    }
    // The result and the final message come from desk::DrawPng.
    return desk::DrawPng(dir, "zcal-log.png", "plot: " + dir + "/zcal-log.png", "", message);
}

}  // namespace zlog
