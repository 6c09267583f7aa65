// The daemon's promises, checked on one run: each clause's verdict and a
// continuous badness that the local phase maximises (sim/fleet/HUNT.md gives
// the definitions and their reasons).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "desk/score.h"
#include "fleet/hunt.h"
#include "gsensor/registers.h"

namespace hunt {

namespace {

// Microseconds per second, for turning the run's times into seconds.
constexpr double kSecond = 1e6;
constexpr int64_t kLongStayUs = 120 * 1000000LL;     // never worse: stays of 2 minutes or more
constexpr int64_t kLivenessStayUs = 60 * 1000000LL;  // liveness: flat stays of a minute or more
constexpr double kFlatG = 0.9;                       // lying flat on a face: |true Z| above this
constexpr double kRightSignShare = 0.01;
constexpr double kImplausibleG = 1.0;

// Passes three doubles whatever the format uses, so every caller passes counts and times as
// doubles and prints them with %.0f.
std::string Fmt(const char *f, double a, double b = 0.0, double c = 0.0) {
    char buf[256];
    snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

// Half-open overlap test of [t0, t1) against each span. A span [10, 20) and the window [20, 30) do
// not overlap, because 20 < 20 fails.
bool InFault(const ScenarioFacts &f, int64_t t0, int64_t t1) {
    for (const auto &s : f.fault_spans) {
        if (s.first < t1 && t0 < s.second) {
            return true;
        }
    }
    return false;
}

// The AOZ file's line for a programming, as the daemon writes it.
std::string FileLine(const device::AozCall &c) {
    // Compared as whole strings with the file's text, so the format must match the daemon's
    // exactly.
    return Fmt("%f %f %f", static_cast<double>(c.tmpr), c.reg23, c.reg24);
}

void NeverWorse(const device::RunResult &r, Scores *s) {
    const double step = r.step_g;
    // In steps, as zcal-sim and zcal-fleet count them; a step of leeway.
    const double end_steps = desk::InSteps(r.final_residual_g, step);
    const double start_steps = desk::InSteps(r.bias_start_g, step);
    // Growth of the residual beyond the power-on bias, less one step of leeway. End 2.5 steps
    // against a start of 1.0 gives 0.5, which is violated; a result of 0 is on the bound.
    s->badness[kNeverWorseEnd] = fabs(end_steps) - fabs(start_steps) - 1.0;
    // The 1e-9 keeps rounding at the exact bound from counting as a violation.
    if (s->badness[kNeverWorseEnd] > 1e-9) {
        s->violated[kNeverWorseEnd] = true;
        s->why[kNeverWorseEnd] =
            Fmt("the residual at the end is %+.2f steps, the power-on bias %+.2f steps", end_steps,
                start_steps);
    }
    // Stays as the value when no stay is both long enough and written at its end, so the clause
    // then does not apply.
    double worst = kNotApplicable;
    for (const device::StillStay &st : r.still_stays) {
        if (st.t1_us - st.t0_us < kLongStayUs || !st.ended_written) {
            continue;
        }
        // Excess, in steps, over the chip alone plus one step. With bias 0.010 g, step 0.004 g and
        // error 0.016 g: (0.016 - 0.014) / 0.004 = 0.5, a violation.
        const double excess = (fabs(st.end_error_g) - (fabs(st.bias_g) + step)) / step;
        if (excess > worst) {
            worst = excess;
        }
        // Only the first violating stay is described; |worst| still takes the maximum over all of
        // them.
        if (excess > 1e-12 && !s->violated[kNeverWorseStill]) {
            s->violated[kNeverWorseStill] = true;
            s->why[kNeverWorseStill] =
                Fmt("a still stay of %.0f s ending at %.0f s: the corrected Z is %+.4f g off, ",
                    (st.t1_us - st.t0_us) / kSecond, st.t1_us / kSecond, st.end_error_g) +
                Fmt("the chip alone %+.4f g (one step %.4f g)", st.bias_g, step);
        }
    }
    s->badness[kNeverWorseStill] = worst;
}

void RightSign(const device::RunResult &r, Scores *s) {
    int64_t on_face = 0;
    int64_t wrong = 0;
    int64_t chip_wrong = 0;  // in stays where the chip alone read the wrong sign too
    double margin = INFINITY;
    for (const device::StillStay &st : r.still_stays) {
        // Only stays lying clearly on a face, past kWrongSignMinG, with written time count; their
        // times add up across stays.
        if (fabs(st.true_z_g) > device::kWrongSignMinG && st.written_us > 0) {
            on_face += st.written_us;
            wrong += st.wrong_sign_us;
            margin = std::min(margin, st.min_sign_margin_g);
            // The chip alone reads the wrong sign when true Z plus bias has the opposite sign to
            // true Z.
            if ((st.true_z_g + st.bias_g) * st.true_z_g < 0.0) {
                chip_wrong += st.wrong_sign_us;
            }
        }
    }
    if (on_face == 0) {
        s->badness[kRightSign] = kNotApplicable;
        return;
    }
    const double share = static_cast<double>(wrong) / static_cast<double>(on_face);
    // Once any time shows the wrong sign, its share; before that, how close
    // the corrected Z came to the wrong side (both meet at -1).
    s->badness[kRightSign] = wrong > 0 ? share / kRightSignShare - 1.0 : -1.0 - margin;
    // The bound itself violates, matching the promise of less than 1%. Here |wrong| > 0, so the
    // division below is never by zero.
    if (share >= kRightSignShare) {
        s->violated[kRightSign] = true;
        s->why[kRightSign] =
            Fmt("the corrected Z had the wrong sign for %.1f%% of %.0f s still on a face",
                100.0 * share, on_face / kSecond) +
            Fmt(" (%.0f%% of that time where the chip alone read the wrong sign too)",
                100.0 * static_cast<double>(chip_wrong) / static_cast<double>(wrong));
    }
}

void PlausibleTrims(const device::RunResult &r, Scores *s) {
    double worst = 0.0;
    const device::AozCall *at = nullptr;
    for (const device::AozCall &c : r.aoz_calls) {
        // The field's largest single jump, in g. Only a strictly larger jump replaces |at|, so the
        // first of equal jumps is the one reported.
        double jump = fabs(static_cast<double>(c.field_after - c.field_before)) * r.step_g;
        if (jump > worst) {
            worst = jump;
            at = &c;
        }
    }
    // With no programming, |worst| stays 0 and the badness is -1.
    s->badness[kPlausibleTrims] = worst - kImplausibleG;
    if (at != nullptr && worst >= kImplausibleG) {
        s->violated[kPlausibleTrims] = true;
        s->why[kPlausibleTrims] =
            Fmt("at %.0f s the field moved %+.0f units at once, %.3f g", at->t_us / kSecond,
                at->field_after - at->field_before, worst);
    }
}

void Integrity(const device::RunResult &r, const ScenarioFacts &f, Scores *s) {
    std::string &why = s->why[kIntegrity];
    // Only the first failure's text is kept; the verdict needs no more than one.
    auto fail = [&](const std::string &text) {
        if (why.empty()) {
            why = text;
        }
    };
    for (const device::AozCall &c : r.aoz_calls) {
        // A result of 1 is success. Any other result must leave the field where it was.
        if (c.result != 1 && c.field_after != c.field_before) {
            fail(Fmt("at %.0f s a programming that failed left the field at %.0f (it was %.0f)",
                     c.t_us / kSecond, c.field_after, c.field_before));
        }
    }
    if (r.false_success > 0) {
        fail(Fmt("%.0f programmings reported success without writing both registers",
                 r.false_success));
    }
    for (const device::ChipRegWrite &w : r.reg_writes) {
        // Writes to the two AOZ registers must keep the bits under the keep masks equal to the
        // power-on values. Writes to other registers always pass.
        bool keeps = w.reg == kAozRegLow
                         ? (w.value & kAozLowKeepMask) == (r.power_on23 & kAozLowKeepMask)
                     : w.reg == kAozRegHigh
                         ? (w.value & kAozHighKeepMask) == (r.power_on24 & kAozHighKeepMask)
                         : true;
        if (w.applied && !keeps) {
            char b[128];
            snprintf(b, sizeof b,
                     "at %.3f s a write of 0x%02X changed the chip's other settings (0x%02X)",
                     w.t_us / kSecond, w.reg, w.value);
            fail(b);
        }
    }
    // The AOZ file, whenever a process looked and at the end: a whole line of
    // a programming made by then (or the line there before the run), and the
    // last one unless a data folder fault could have kept it from being saved.
    auto check_file = [&](int64_t t, bool there, const std::string &text, const char *when) {
        const device::AozCall *last = nullptr;
        bool known = f.has_aoz_file && text == f.aoz_file;
        for (const device::AozCall &c : r.aoz_calls) {
            if (c.t_us < t && c.result == 1) {
                last = &c;
                known = known || (there && text == FileLine(c));
            }
        }
        // A fault in force at the moment itself counts too.
        if (!there) {
            // With no file, failure requires a programming before |t| and no fault overlapping
            // [last, t]. The t + 1 lets a fault starting at |t| itself count.
            if (last != nullptr && !InFault(f, last->t_us, t + 1)) {
                fail(std::string("no AOZ file ") + when +
                     Fmt(" (%.0f s) after the programming at %.0f s", t / kSecond,
                         last->t_us / kSecond));
            }
            return;
        }
        if (!known) {
            fail(std::string("the AOZ file ") + when + " holds \"" + text +
                 "\", a line no programming made");
        } else if (last != nullptr && text != FileLine(*last) && !InFault(f, last->t_us, t + 1)) {
            fail(std::string("the AOZ file ") + when + " holds \"" + text +
                 "\", not the last programming's \"" + FileLine(*last) + "\"");
        }
    };
    for (const device::ProcessStart &ps : r.starts) {
        // The file is checked at every start except the first.
        if (&ps != &r.starts.front()) {
            check_file(ps.t_us, ps.file_visible, ps.file_text, "at a start");
        }
        // A start that found a good line restores it, unless a fault was in
        // force until its first sample.
        if (!ps.file_visible || !ps.first_sample ||
            InFault(f, ps.t_us, ps.first_sample_t_us + 1000000)) {
            continue;
        }
        double tmpr = 0.0;
        double v23 = -1.0;
        double v24 = -1.0;
        // Needs three numbers, with both register values whole and within 0..255. The !(v >= 0.0)
        // form also rejects NaN.
        if (sscanf(ps.file_text.c_str(), "%lf %lf %lf", &tmpr, &v23, &v24) != 3 || !(v23 >= 0.0) ||
            v23 > 255.0 || v23 != floor(v23) || !(v24 >= 0.0) || v24 > 255.0 || v24 != floor(v24)) {
            continue;  // not a line this chip takes back
        }
        const unsigned t23 = static_cast<unsigned>(v23);
        const unsigned t24 = static_cast<unsigned>(v24);
        if ((t23 & kAozLowKeepMask) != (r.power_on23 & kAozLowKeepMask) ||
            (t24 & kAozHighKeepMask) != (r.power_on24 & kAozHighKeepMask)) {
            continue;  // not a line this chip takes back
        }
        // The field that the saved registers encode. The start must have written it and ended with
        // exactly that field.
        int want = GsensorAozField(static_cast<uint8_t>(t23), static_cast<uint8_t>(t24));
        if (!ps.start_wrote || ps.field_after != want) {
            fail(std::string("the ") + ps.kind +
                 Fmt(" at %.0f s did not restore the saved trim %.0f (the field is %.0f)",
                     ps.t_us / kSecond, want, ps.field_after));
        }
    }
    check_file(r.duration_us, r.aoz_file_at_end, r.aoz_file_text, "at the end");
    s->violated[kIntegrity] = !why.empty();
    // Integrity's badness is binary: 1 when violated, -1 when it holds.
    s->badness[kIntegrity] = why.empty() ? -1.0 : 1.0;
}

void Liveness(const device::RunResult &r, const ScenarioFacts &f, Scores *s) {
    // Not applicable unless every condition below holds.
    s->badness[kLiveness] = kNotApplicable;
    int up = 0;
    int down = 0;
    for (const device::StillStay &st : r.still_stays) {
        // Counts flat still stays of at least a minute on each face.
        if (st.t1_us - st.t0_us >= kLivenessStayUs && fabs(st.true_z_g) > kFlatG) {
            (st.true_z_g > 0 ? up : down)++;
        }
    }
    // The trim that would cancel the bias must lie inside the field.
    const double need =
        r.power_on_field - r.sensor_dir * nearbyint(desk::InSteps(r.bias_start_g, r.step_g));
    // Liveness applies only with no faults, temperatures within 0..50 °C, at least two stays on
    // each face, and a cancelling trim inside -256..255.
    if (f.faults || r.temp_min_c < 0.0 || r.temp_max_c > 50.0 || up < 2 || down < 2 ||
        need < -256 || need > 255) {
        return;
    }
    const double steps = desk::InSteps(r.final_residual_g, r.step_g);
    // Steps off at the end, less the one step allowed.
    s->badness[kLiveness] = fabs(steps) - 1.0;
    if (!desk::WithinOneStep(r.final_residual_g, r.step_g)) {
        s->violated[kLiveness] = true;
        s->why[kLiveness] =
            Fmt("still on each face %.0f and %.0f times, yet %.2f steps off at the end", up, down,
                steps);
    }
}

}  // namespace

const char *ClauseName(int c) {
    static const char *const kNames[kClauses] = {"never-worse/end", "never-worse/still",
                                                 "right-sign",      "plausible-trims",
                                                 "integrity",       "liveness"};
    // Any index outside 0..kClauses-1 gives "crash".
    return c >= 0 && c < kClauses ? kNames[c] : "crash";
}

const char *PropertyName(int c) {
    // Both never-worse clauses map to the one property.
    static const char *const kNames[kClauses] = {"never-worse",     "never-worse", "right-sign",
                                                 "plausible-trims", "integrity",   "liveness"};
    return c >= 0 && c < kClauses ? kNames[c] : "crash";
}

ScenarioFacts FactsOf(const device::Scenario &sc) {
    namespace ev = device::ev;
    ScenarioFacts f;
    f.has_aoz_file = sc.has_aoz_file;
    // Only the first line of the AOZ file is kept, cut at the first CR or LF.
    f.aoz_file = sc.aoz_file.substr(0, sc.aoz_file.find_first_of("\r\n"));
    const int64_t kForGood = INT64_MAX;
    std::vector<size_t> open;  // the faults that "clear-faults" ends
    for (size_t i = 0; i < sc.events.size(); i++) {
        const device::Event &e = sc.events[i];
        const int64_t t = e.t_us;
        if (const auto *fault = std::get_if<ev::Fault>(&e.what)) {
            open.push_back(f.fault_spans.size());
            // A for_us of 0 or less keeps the span open until a later clear-faults.
            f.fault_spans.push_back({t, fault->for_us > 0 ? t + fault->for_us : kForGood});
        } else if (std::holds_alternative<ev::ClearFaults>(e.what)) {
            for (size_t k : open) {
                // clear-faults ends each open span at its own time. std::min keeps an earlier end
                // already set by for_us.
                f.fault_spans[k].second = std::min(f.fault_spans[k].second, t);
            }
            open.clear();
        } else if (const auto *dir = std::get_if<ev::DataDir>(&e.what)) {
            if (dir->mode == device::kDataOk) {
                continue;
            }
            // Until the folder is back.
            int64_t end = kForGood;
            // A non-ok folder mode lasts until the first later DataDir event back to kDataOk, or
            // for good if none follows.
            for (size_t j = i + 1; j < sc.events.size() && end == kForGood; j++) {
                const auto *back = std::get_if<ev::DataDir>(&sc.events[j].what);
                if (back != nullptr && back->mode == device::kDataOk) {
                    end = sc.events[j].t_us;
                }
            }
            f.fault_spans.push_back({t, end});
        } else if (std::holds_alternative<ev::Status>(e.what) ||
                   std::holds_alternative<ev::Stop>(e.what) ||
                   std::holds_alternative<ev::Reg>(e.what) ||
                   std::holds_alternative<ev::ClockStep>(e.what) ||
                   std::holds_alternative<ev::Work>(e.what)) {
            // Status, stop, register, clock-step and work events count as faults lasting for good,
            // so any of them makes f.faults true.
            f.fault_spans.push_back({t, kForGood});
        }
    }
    f.faults = !f.fault_spans.empty();
    return f;
}

Scores ScoreRun(const device::RunResult &r, const ScenarioFacts &f) {
    // Every clause starts not applicable and not violated, with an empty |why|. Each checker then
    // overwrites only its own clauses.
    Scores s;
    for (int c = 0; c < kClauses; c++) {
        s.badness[c] = kNotApplicable;
        s.violated[c] = false;
    }
    NeverWorse(r, &s);
    RightSign(r, &s);
    PlausibleTrims(r, &s);
    Integrity(r, f, &s);
    Liveness(r, f, &s);
    return s;
}

}  // namespace hunt
