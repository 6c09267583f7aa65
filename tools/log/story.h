// What zcald did, rebuilt from its log lines: its processes, the trim each
// restored, every settled offset and what became of it (programmed, refused,
// failed, rolled back), every save, the trim field and the chip temperature
// over time, and what needs a look.
#pragma once

#include <string>
#include <vector>

#include "tools/log/log_lines.h"

namespace zlog {

// A number that a line did not give is left at this.
constexpr int kUnknown = -9999;

struct Event {
    int line_no = 0;
    double t = -1;
    std::string time_text;
    int process = 0;  // index into Story::processes
    // start, restore, refused, programmed, failed, rollback, save
    std::string kind;
    std::string text;  // one line for the table
    // The numbers behind it, kUnknown when the log did not give them.
    double offset_g = kUnknown;
    double temperature_c = kUnknown;
    int field_before = kUnknown;
    int field_after = kUnknown;
    bool ok = true;
};

struct Process {
    long pid = -1;
    int line_no = 0;
    double t = -1;
    std::string time_text;
    // ok, no node, chip info failed, not the chip, or "?" when the log
    // begins after its start.
    std::string start = "?";
    // restored, no file, empty file, file deleted, register failure, or ""
    // when StartSensor did not run (or the log does not show it).
    std::string restore;
    int restored_field = kUnknown;
    int settled = 0, programmed = 0, refused = 0, failed = 0, rollbacks = 0;
    int saves = 0, failed_saves = 0, engine_restarts = 0, driver_faults = 0;
};

struct Point {
    double t;
    double value;
    int line_no;
};

struct Flag {
    std::string kind;  // big-step, rapid, rollback, failed-save, restart-loop, trim-lost
    int line_no;
    std::string time_text;
    std::string text;
};

struct Story {
    std::vector<Process> processes;
    std::vector<Event> events;
    std::vector<Point> trim;         // AOZ field after each restore and programming
    std::vector<Point> temperature;  // C, at each settled offset's handling
    std::vector<Flag> flags;
    std::vector<BadLine> unknown;  // zcald lines that are no known message
    bool timed = false;            // the lines carry times
    double t_end = -1;             // of the last zcald line
};

// Two steps is the most one programming may move the trim before it needs a
// look; programmings less than a minute apart for an hour are a device that
// never settles; three failed starts in a row or five starts within ten
// minutes are a restart loop.
constexpr int kBigStep = 2;
constexpr double kRapidGapS = 60;
constexpr double kRapidSpanS = 3600;
constexpr int kFailedStartsLoop = 3;
constexpr int kStartsLoop = 5;
constexpr double kStartsLoopWindowS = 600;

Story BuildStory(const ReadLog &log);

}  // namespace zlog
