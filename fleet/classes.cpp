// The one place where a temperature profile, a usage class or a fault kind
// becomes scenario commands. Motion models that come to the scenario format
// replace the lines of a usage class here and nowhere else.
#include <stdio.h>

#include "fleet/fleet.h"

namespace fleet {

namespace {

constexpr double kMin = 60.0;

// "at 123s " for a time in seconds (whole seconds keep the text short and exact).
std::string At(double t_s) {
    char b[32];
    snprintf(b, sizeof b, "at %llds ", static_cast<long long>(t_s));
    return b;
}

// Turns every 10 to 40 minutes from |from_s| on.
void TurnOften(double from_s, double end_s, Rng *rng, std::string *out) {
    for (double t = from_s + rng->Uniform(5, 30) * kMin; t < end_s;
         t += rng->Uniform(10, 40) * kMin) {
        *out += At(t) + "turn\n";
    }
}

}  // namespace

const std::vector<std::string> &TempProfiles() {
    static const std::vector<std::string> v = {"room",    "warm",     "cold", "hot",
                                               "cross-0", "cross-50", "swing"};
    return v;
}

const std::vector<std::string> &UsageClasses() {
    static const std::vector<std::string> v = {"never-turned", "turned-once", "turned-often",
                                               "slow-tilts",   "carried",     "night-still",
                                               "reboots",      "swaying"};
    return v;
}

const std::vector<std::string> &FaultKinds() {
    static const std::vector<std::string> v = {"none",         "readonly-data", "write-fail",
                                               "raw-glitches", "layout-fail",   "temp-fail"};
    return v;
}

void TempLines(const std::string &profile, int64_t duration_us, Rng *rng, std::string *out) {
    double d = static_cast<double>(duration_us) / 1e6;
    std::string &s = *out;
    if (profile == "room") {
        s += "temp " + Fmt("%.1f", rng->Uniform(18, 30)) + "\n";
    } else if (profile == "warm") {
        s += "temp " + Fmt("%.1f", rng->Uniform(30, 45)) + "\n";
    } else if (profile == "cold") {
        s += "temp " + Fmt("%.1f", rng->Uniform(-20, -2)) + "\n";
    } else if (profile == "hot") {
        s += "temp " + Fmt("%.1f", rng->Uniform(52, 70)) + "\n";
    } else if (profile == "cross-0") {
        // Cooling from a mild start through 0 C.
        s += "temp " + Fmt("%.1f", rng->Uniform(10, 20)) + "\n";
        s += "temp " + Fmt("%.1f", rng->Uniform(-12, -4)) + " over " + Fmt("%.0fs", 0.8 * d) + "\n";
    } else if (profile == "cross-50") {
        s += "temp " + Fmt("%.1f", rng->Uniform(30, 40)) + "\n";
        s += "temp " + Fmt("%.1f", rng->Uniform(55, 65)) + " over " + Fmt("%.0fs", 0.8 * d) + "\n";
    } else {  // swing: 25 -> 45 -> 5 -> 25 C
        s += "temp 25\n";
        s += "temp 45 over " + Fmt("%.0fs", 0.25 * d) + "\n";
        s += At(0.25 * d) + "temp 5 over " + Fmt("%.0fs", 0.35 * d) + "\n";
        s += At(0.6 * d) + "temp 25 over " + Fmt("%.0fs", 0.25 * d) + "\n";
    }
}

void UsageLines(const std::string &usage, int64_t duration_us, bool face_down, Rng *rng,
                std::string *out) {
    double d = static_cast<double>(duration_us) / 1e6;
    std::string &s = *out;
    const char *face = face_down ? "face down over 1s\n" : "face up over 1s\n";
    if (usage == "never-turned") {
        // Picked up and held in the hand now and then, always put back on the
        // same face.
        for (double t = rng->Uniform(10, 60) * kMin; t < d; t += rng->Uniform(20, 90) * kMin) {
            double span = rng->Uniform(2, 10) * kMin;
            double deg = rng->Uniform(8, 20);
            s += At(t) + "hold " + Fmt("%.0f", deg) + " for " + Fmt("%.0fs", span) + "\n";
            s += At(t + span) + face;
        }
    } else if (usage == "turned-once") {
        s += At(rng->Uniform(0.1, 0.6) * d) + "turn\n";
    } else if (usage == "turned-often") {
        TurnOften(0, d, rng, out);
    } else if (usage == "slow-tilts") {
        for (double t = rng->Uniform(5, 20) * kMin; t < d; t += rng->Uniform(10, 30) * kMin) {
            // One draw a statement: the order of draws is part of the device.
            double pitch = rng->Uniform(-70, 70);
            double roll = rng->Uniform(-180, 180);
            double span = rng->Uniform(20, 90);
            s += At(t) + "pose " + Fmt("%.0f", pitch) + " " + Fmt("%.0f", roll) + " over " +
                 Fmt("%.0fs", span) + "\n";
        }
    } else if (usage == "carried") {
        // Lies still for a while, is carried walking (read in the hand or
        // standing in a pocket), is put down on either face.
        for (double t = rng->Uniform(10, 60) * kMin; t < d; t += rng->Uniform(10, 60) * kMin) {
            double span = rng->Uniform(5, 30) * kMin;
            bool pocket = rng->Uniform() < 0.5;
            s += At(t) + (pocket ? "pose 80 0 over 1s\n" : "pose 35 0 over 1s\n");
            s += At(t + 1) + (pocket ? "walk in pocket" : "walk in hand") + " for " +
                 Fmt("%.0fs", span) + "\n";
            t += 1 + span;
            s += At(t) + (rng->Uniform() < 0.5 ? "face up over 1s\n" : "face down over 1s\n");
        }
    } else if (usage == "swaying") {
        // Held at a reading angle through minutes of slow rhythmic motion
        // (rocking a child, a slow walk, a swaying train: zcal-sim's sway
        // model), then put down on either face: the ends of each sway pass
        // the stillness gate.
        for (double t = rng->Uniform(5, 40) * kMin; t < d; t += rng->Uniform(10, 60) * kMin) {
            double pitch = rng->Uniform(20, 50);
            double rate = rng->Uniform(0.6, 1.4);
            double acc = rng->Uniform(0.15, 0.3);
            double span = rng->Uniform(2, 10) * kMin;
            s += At(t) + "pose " + Fmt("%.0f", pitch) + " 0 over 1s\n";
            s += At(t + 1) + "sway rate " + Fmt("%.2f", rate) + " acc " + Fmt("%.2f", acc) +
                 " for " + Fmt("%.0fs", span) + "\n";
            t += 1 + span;
            s += At(t) + (rng->Uniform() < 0.5 ? "face up over 1s\n" : "face down over 1s\n");
        }
    } else if (usage == "night-still") {
        // A night still on one face, then a day of use.
        TurnOften(rng->Uniform(0.4, 0.6) * d, d, rng, out);
    } else {  // reboots: turned often, rebooted now and then, one daemon restart
        TurnOften(0, d, rng, out);
        for (double t = rng->Uniform(30, 90) * kMin; t < d; t += rng->Uniform(30, 90) * kMin) {
            s += At(t) + "reboot\n";
        }
        s += At(rng->Uniform(0.2, 0.9) * d) + "restart\n";
    }
}

void FaultLines(const std::string &fault, int64_t duration_us, Rng *rng, std::string *out) {
    double d = static_cast<double>(duration_us) / 1e6;
    std::string &s = *out;
    if (fault == "readonly-data") {
        // Programmings can't be saved; a reboot shows it.
        s += "datadir readonly\n";
        s += At(rng->Uniform(0.5, 0.8) * d) + "reboot\n";
    } else if (fault == "write-fail") {
        double t = rng->Uniform(0, 0.2) * d;
        double span = rng->Uniform(10, 60) * kMin;
        s += At(t) + "fault writereg:0x24 -5 for " + Fmt("%.0fs", span) + "\n";
    } else if (fault == "raw-glitches") {
        for (int i = 0; i < 10; i++) {
            double t = rng->Uniform(0, d);
            double span = rng->Uniform(1, 5);
            s += At(t) + "fault raw -5 for " + Fmt("%.0fs", span) + "\n";
        }
    } else if (fault == "layout-fail") {
        s += "fault layout -5 for " + Fmt("%.0fs", rng->Uniform(10, 60) * kMin) + "\n";
    } else if (fault == "temp-fail") {
        for (int i = 0; i < 3; i++) {
            double t = rng->Uniform(0, d);
            double span = rng->Uniform(1, 10) * kMin;
            s += At(t) + "fault temp -5 for " + Fmt("%.0fs", span) + "\n";
        }
    }
}

}  // namespace fleet
