// The simulated device's clock. Device time (now_us) is what the chip judges
// its faults by and what a scenario's events are timed in; the wall clock that
// gettimeofday reads is device time plus an offset, which clock steps change.
// A sleep moves device time on without waiting, so a day passes in seconds.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include <string>
#include <vector>

namespace device {

// The wall clock at device time 0.
constexpr int64_t kWallEpochUs = 1700000000LL * 1000000;

struct Clock {
    int64_t now_us = 0;
    int64_t wall_offset_us = kWallEpochUs;  // the wall clock minus device time
    // What the work between the platform calls costs in device time.
    int64_t reading_us = 0;  // after each gettimeofday reading
    int64_t command_us = 0;  // before each driver command
    // A daemon cycle's work, when cycle_work_us > 0: the cycle's second
    // reading comes that long after its first, and a clock step scheduled
    // inside the cycle (pending_step_us) lands between the two, where it
    // changes the cycle's sleep. ClockStartCycle opens a cycle.
    int64_t cycle_work_us = 0;
    int cycle_readings = 0;
    bool work_charged = true;
    int64_t pending_step_us = 0;
    // Every sleep, in order (tests).
    bool keep_sleeps = false;
    std::vector<uint32_t> sleeps;
};

// A daemon cycle starts: its work is not charged yet.
inline void ClockStartCycle(Clock *c) {
    c->cycle_readings = 0;
    c->work_charged = false;
}

// After a cycle: one that never read the clock twice still took its work's time.
inline void ClockEndCycle(Clock *c) {
    if (!c->work_charged) {
        c->now_us += c->cycle_work_us;
    }
}

// A new process starts: its start-up time is no cycle's work.
inline void ClockStartProcess(Clock *c) {
    c->cycle_readings = 0;
    c->work_charged = true;
}

// gettimeofday on the device.
void ClockRead(Clock *c, struct timeval *tv);

// usleep on the device.
void ClockSleep(Clock *c, uint32_t us);

// "1:02:03.450" for 3723450000 us; days become hours.
std::string FormatSimTime(int64_t us);

// A short human form: "90 s", "20 min", "1.5 h", "1 d".
std::string FormatSpan(int64_t us);

}  // namespace device
