#include "desk/score.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace desk {

namespace {

// When the residual last came within one step and stayed there to the end.
// The residual changes with the field: at programmings, at a reboot's power
// cycle and at each process's first sample (a restore).
int64_t WithinSince(const device::RunResult &r) {
    struct Change {
        int64_t t;
        double residual_g;
    };
    std::vector<Change> ch;
    for (const device::ProcessStart &ps : r.starts) {
        // A reboot's power-on trim counts only when no first sample (and so
        // no restore) followed: otherwise it lasted less than a cycle.
        if (ps.first_sample) {
            ch.push_back({ps.first_sample_t_us, ps.residual_after_g});
        } else if (strcmp(ps.kind, "reboot") == 0) {
            ch.push_back({ps.t_us, ps.residual_power_on_g});
        }
    }
    for (const device::AozCall &c : r.aoz_calls) {
        ch.push_back({c.t_us, c.residual_after_g});
    }
    std::stable_sort(ch.begin(), ch.end(),
                     [](const Change &a, const Change &b) { return a.t < b.t; });
    int64_t since = WithinOneStep(r.bias_start_g, r.step_g) ? 0 : -1;
    for (const Change &c : ch) {
        if (!WithinOneStep(c.residual_g, r.step_g)) {
            since = -1;
        } else if (since < 0) {
            since = c.t;
        }
    }
    if (!WithinOneStep(r.final_residual_g, r.step_g)) {
        return -1;
    }
    return since < 0 ? r.duration_us : since;
}

// Why a device did not end within one step, from the daemon's side: the
// design's limits first, then what the injected faults did.
const char *MissCause(const device::RunResult &r, const Score &s) {
    if (s.within_one_step) {
        return "";
    }
    if (r.final_field <= -256 || r.final_field >= 255) {
        return "trim-field-end";
    }
    if (s.lost > 0) {
        return "lost-at-reboot";
    }
    if (s.programmed == 0 && s.outside > 0) {
        return "outside-0-50C";
    }
    if (r.aoz_calls.empty()) {
        return "never-settled";  // never turned over or tilted enough to settle an offset
    }
    if (s.programmed == 0 && s.failed > 0) {
        return "programming-failed";
    }
    if (s.refused > 0 && s.programmed == 0) {
        return "refused-temperature";
    }
    return "other";
}

}  // namespace

double InSteps(double residual_g, double step_g) {
    return step_g > 0.0 ? residual_g / step_g : 0.0;
}

bool WithinOneStep(double residual_g, double step_g) {
    return step_g > 0.0 && fabs(residual_g / step_g) <= 1.0;
}

bool OutsideTemperatureWindow(float tmpr) {
    const float d = tmpr - 25.0f;
    return !(d >= -25.0f && d <= 25.0f);
}

const char *ResultWord(int result) {
    return result == 1 ? "programmed" : result == 0 ? "refused" : "failed";
}

bool StartRestoredTrim(const device::ProcessStart &ps) {
    return ps.accepted && ps.first_sample && ps.start_wrote && ps.has_expected &&
           ps.field_after == ps.field_expected;
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

Score ScoreRun(const device::RunResult &r) {
    Score s;
    s.start_steps = r.bias_start_g / r.step_g;
    s.final_steps = r.final_residual_g / r.step_g;
    s.within_one_step = WithinOneStep(r.final_residual_g, r.step_g);
    s.made_worse = fabs(r.final_residual_g) > fabs(r.bias_start_g) + 1e-9;
    for (const device::AozCall &c : r.aoz_calls) {
        if (c.result == 1) {
            s.programmed++;
            if (s.first_program_us < 0) {
                s.first_program_us = c.t_us;
            }
        } else if (c.result == 0) {
            s.refused++;
        } else if (OutsideTemperatureWindow(c.tmpr)) {
            s.outside++;
        } else {
            s.failed++;
        }
    }
    for (const device::ProcessStart &ps : r.starts) {
        if (strcmp(ps.kind, "reboot") != 0) {
            continue;
        }
        s.reboots++;
        if (StartRestoredTrim(ps)) {
            s.restored++;
        } else if (ps.has_expected && ps.field_expected != ps.field_power_on) {
            s.lost++;  // a programmed trim the reboot took away
        }
    }
    s.within_since_us = WithinSince(r);
    s.cause = MissCause(r, s);
    return s;
}

}  // namespace desk
