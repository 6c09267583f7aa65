/*
 * Plays gettimeofday and usleep on the device's clock and formats device times for people.
 * ClockRead turns device time plus the wall offset into a timeval, then charges reading_us; a
 * cycle's second reading first charges the cycle's work and applies any pending step. ClockSleep
 * only advances device time.
 */
#include "device/clock.h"

#include <stdio.h>

namespace device {

void ClockRead(Clock *c, struct timeval *tv) {
    // The count moves only while cycle work is set.
    if (c->cycle_work_us > 0 && ++c->cycle_readings == 2 && !c->work_charged) {
        c->now_us += c->cycle_work_us;
        c->work_charged = true;
        c->wall_offset_us += c->pending_step_us;
        c->pending_step_us = 0;
    }
    const int64_t t = c->now_us + c->wall_offset_us;
    int64_t sec = t / 1000000;
    int64_t usec = t % 1000000;
    // Division truncates toward zero: -1500000 us gives -1 s and -500000 us, turned here into -2 s
    // and 500000 us.
    if (usec < 0) {
        usec += 1000000;
        sec--;
    }
    tv->tv_sec = static_cast<time_t>(sec);
    tv->tv_usec = static_cast<suseconds_t>(usec);
    c->now_us += c->reading_us;
}

void ClockSleep(Clock *c, uint32_t us) {
    if (c->keep_sleeps) {
        c->sleeps.push_back(us);
    }
    c->now_us += us;
}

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
