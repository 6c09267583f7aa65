#include "device/scenario.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sstream>

#include "device/chip.h"

namespace device {

namespace {

// Text after the first |words| words of |line|, trimmed.
std::string RestOfLine(const std::string &line, size_t words) {
    size_t pos = 0;
    for (size_t i = 0; i < words; i++) {
        pos = line.find_first_not_of(" \t", pos);
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos) {
            return "";
        }
    }
    size_t b = line.find_first_not_of(" \t", pos);
    if (b == std::string::npos) {
        return "";
    }
    size_t e = line.find_last_not_of(" \t\r");
    return line.substr(b, e - b + 1);
}

bool ParseNumber(const std::string &s, double *v) {
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    double d = strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || errno != 0 || !isfinite(d)) {
        return false;
    }
    *v = d;
    return true;
}

bool ParseInt(const std::string &s, long lo, long hi, long *v) {
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long n = strtol(s.c_str(), &end, 0);  // decimal, 0x hex
    if (end == s.c_str() || *end != '\0' || errno != 0 || n < lo || n > hi) {
        return false;
    }
    *v = n;
    return true;
}

// The words of one event command, and how far parsing has got.
struct LineParser {
    const std::vector<std::string> &w;
    size_t pos;  // the next word
    const std::string &cmd;
    bool timed;  // the line starts with "at TIME"
    std::string *err;

    bool More() const { return pos < w.size(); }
    // Room for |n| more words.
    bool Has(size_t n) const { return pos + n <= w.size(); }
    bool Fail(const std::string &msg) {
        *err = msg;
        return false;
    }
    // Optional "over D" / "for D" suffix.
    bool Span(const char *word, int64_t *us) {
        if (pos < w.size() && w[pos] == word) {
            if (pos + 1 >= w.size() || !ParseDuration(w[pos + 1], false, us)) {
                return Fail(std::string("'") + word + "' needs a duration such as 30s, 5m or 2h");
            }
            pos += 2;
        }
        return true;
    }
    bool End() {
        if (pos < w.size()) {
            return Fail("unexpected '" + w[pos] + "'");
        }
        return true;
    }
    // The next word is |word|: taken.
    bool Word(const char *word) {
        if (pos < w.size() && w[pos] == word) {
            pos++;
            return true;
        }
        return false;
    }
    // |n| numbers within [lo, hi] after a keyword; |what| names them in the error.
    bool Numbers(size_t n, double lo, double hi, double *out, const std::string &what) {
        for (size_t i = 0; i < n; i++) {
            if (pos >= w.size() || !ParseNumber(w[pos], &out[i]) || out[i] < lo || out[i] > hi) {
                return Fail("'" + cmd + "' needs " + what);
            }
            pos++;
        }
        return true;
    }
};

// The parsers of the event commands. Each starts at the word after the
// command's name and, when the line is whole, sets the event's payload.

// The rest of the line must be empty; then the event is |payload|.
template <class T>
bool Emit(LineParser &p, Event *ev, const T &payload) {
    if (!p.End()) {
        return false;
    }
    ev->what = payload;
    return true;
}

// A command without arguments.
template <class T>
bool ParseBare(LineParser &p, Event *ev) {
    return Emit(p, ev, T{});
}

// "restart", "reboot" and "stop": at time 0 there is no process to act on yet.
template <class T>
bool ParseProcessCommand(LineParser &p, Event *ev) {
    if (!p.timed) {
        return p.Fail("'" + p.cmd + "' needs a time: at TIME " + p.cmd);
    }
    return Emit(p, ev, T{});
}

bool ParseFace(LineParser &p, Event *ev) {
    if (!p.More() || (p.w[p.pos] != "up" && p.w[p.pos] != "down")) {
        return p.Fail("'face' needs 'up' or 'down'");
    }
    ev::Pose pose;
    pose.pitch_deg = p.w[p.pos] == "up" ? 0.0 : 180.0;
    p.pos++;
    return p.Span("over", &pose.over_us) && Emit(p, ev, pose);
}

bool ParsePose(LineParser &p, Event *ev) {
    ev::Pose pose;
    if (!p.Has(2) || !ParseNumber(p.w[p.pos], &pose.pitch_deg) ||
        !ParseNumber(p.w[p.pos + 1], &pose.roll_deg)) {
        return p.Fail("'pose' needs two angles in degrees: PITCH ROLL");
    }
    p.pos += 2;
    return p.Span("over", &pose.over_us) && Emit(p, ev, pose);
}

// "prop ANGLE [toward x|-x|y|-y] [over SPAN]": tilted from lying flat face up
// by ANGLE towards the side that goes down; 90 rests it on that edge.
bool ParseProp(LineParser &p, Event *ev) {
    double angle = 0.0;
    if (!p.More() || !ParseNumber(p.w[p.pos], &angle) || angle < 0.0 || angle > 180.0) {
        return p.Fail("'prop' needs an angle of 0 to 180 degrees");
    }
    p.pos++;
    std::string side = "y";
    if (p.Word("toward")) {
        if (!p.More() ||
            (p.w[p.pos] != "x" && p.w[p.pos] != "-x" && p.w[p.pos] != "y" && p.w[p.pos] != "-y")) {
            return p.Fail("'toward' is x, -x, y or -y");
        }
        side = p.w[p.pos++];
    }
    // Gravity (cos p sin r, sin p, cos p cos r): Y takes the tilt through the
    // pitch, X through the roll.
    double sign = side[0] == '-' ? -1.0 : 1.0;
    bool on_y = side.back() == 'y';
    ev::Pose pose;
    pose.pitch_deg = on_y ? sign * angle : 0.0;
    pose.roll_deg = on_y ? 0.0 : sign * angle;
    return p.Span("over", &pose.over_us) && Emit(p, ev, pose);
}

bool ParseTurn(LineParser &p, Event *ev) {
    ev::Turn turn;
    return p.Span("over", &turn.over_us) && Emit(p, ev, turn);
}

bool ParseMove(LineParser &p, Event *ev) {
    ev::Move move;
    if (p.More() && p.w[p.pos] != "for") {
        double a = 0.0;
        if (!ParseNumber(p.w[p.pos], &a) || a < 0.0) {
            return p.Fail("'move' takes an amplitude in g (0 or more)");
        }
        move.amplitude_g = a;
        p.pos++;
    }
    return p.Span("for", &move.for_us) && Emit(p, ev, move);
}

// "temp C" and "bias G", each with an optional ramp.
bool ParseLevel(LineParser &p, bool temp, double *v, int64_t *over_us) {
    if (!p.More() || !ParseNumber(p.w[p.pos], v)) {
        return p.Fail("'" + p.cmd + "' needs a number" + (temp ? " of degrees C" : " in g"));
    }
    if (temp && (*v < -60.0 || *v > 120.0)) {
        return p.Fail("temperature out of the range -60..120 C");
    }
    p.pos++;
    return p.Span("over", over_us);
}

bool ParseTemp(LineParser &p, Event *ev) {
    ev::Temp temp;
    return ParseLevel(p, true, &temp.celsius, &temp.over_us) && Emit(p, ev, temp);
}

bool ParseBias(LineParser &p, Event *ev) {
    ev::Bias bias;
    return ParseLevel(p, false, &bias.g, &bias.over_us) && Emit(p, ev, bias);
}

// An output step: "1/4096" or a number of g.
bool ParseStep(const std::string &s, double *g) {
    double d = 0.0;
    if (s.rfind("1/", 0) == 0 && ParseNumber(s.substr(2), &d) && d >= 1.0) {
        *g = 1.0 / d;
        return true;
    }
    return ParseNumber(s, g) && *g >= 0.0 && *g <= 1.0;
}

// One number within [lo, hi] into |out|; |what| names it in the error.
bool Optional(LineParser &p, double lo, double hi, std::optional<double> *out,
              const std::string &what) {
    double v = 0.0;
    if (!p.Numbers(1, lo, hi, &v, what)) {
        return false;
    }
    *out = v;
    return true;
}

// A keyword followed by one number within [lo, hi] into |out|; |what| names
// the number in the error.
struct NumberOption {
    const char *word;
    double lo;
    double hi;
    std::optional<double> *out;
    const char *what;
};

// What ParseOptions hands the words it does not know: 1 taken, 0 not its
// word, -1 a bad line (the error set).
using OtherOption = int (*)(LineParser &p, void *payload);

int NoOther(LineParser &, void *) {
    return 0;
}

// The rest of the line as options in any order: "WORD NUMBER" of |numbers|,
// "for SPAN" into |for_us| (when there is one), and what |other| takes. Stops
// at the first word none of them takes, for the caller's Emit to report.
bool ParseOptions(LineParser &p, std::initializer_list<NumberOption> numbers, int64_t *for_us,
                  OtherOption other = NoOther, void *payload = nullptr) {
    while (p.More()) {
        const NumberOption *option = nullptr;
        for (const NumberOption &n : numbers) {
            option = p.w[p.pos] == n.word ? &n : option;
        }
        if (option != nullptr) {
            p.pos++;
            if (!Optional(p, option->lo, option->hi, option->out, option->what)) {
                return false;
            }
        } else if (for_us != nullptr && p.w[p.pos] == "for") {
            if (!p.Span("for", for_us)) {
                return false;
            }
        } else {
            const int taken = other(p, payload);
            if (taken <= 0) {
                return taken == 0;
            }
        }
    }
    return true;
}

// The options, then the event.
template <class T>
bool EmitWithOptions(LineParser &p, Event *ev, T *payload,
                     std::initializer_list<NumberOption> numbers, int64_t *for_us,
                     OtherOption other = NoOther) {
    return ParseOptions(p, numbers, for_us, other, payload) && Emit(p, ev, *payload);
}

// "levels X Y Z", "spikes SHARE SIZE" and "step G|1/N" of "noise chip".
int ChipNoiseOther(LineParser &p, void *payload) {
    ev::ChipNoise &n = *static_cast<ev::ChipNoise *>(payload);
    if (p.Word("levels")) {
        std::array<double, 3> levels{};
        if (!p.Numbers(3, 0.0, 1.0, levels.data(), "three levels in g after 'levels'")) {
            return -1;
        }
        n.levels_g = levels;
    } else if (p.Word("spikes")) {
        if (!Optional(p, 0.0, 1.0, &n.spike_share, "a share 0 to 1 after 'spikes'") ||
            !Optional(p, 0.0, 100.0, &n.spike_size, "a spike size of 0 to 100 levels")) {
            return -1;
        }
    } else if (p.Word("step")) {
        double step = 0.0;
        if (!p.More() || !ParseStep(p.w[p.pos], &step)) {
            p.Fail("'step' needs the output step in g, e.g. 1/4096 or 0.001");
            return -1;
        }
        n.step_g = step;
        p.pos++;
    } else {
        return 0;
    }
    return 1;
}

// "noise chip [levels X Y Z] [corr R] [spikes SHARE SIZE] [step G|1/N]".
bool ParseChipNoise(LineParser &p, Event *ev) {
    ev::ChipNoise n;
    return EmitWithOptions(p, ev, &n,
                           {{"corr", 0.0, 0.99, &n.corr, "a correlation 0 to 0.99 after 'corr'"}},
                           nullptr, ChipNoiseOther);
}

// "noise G", or "noise chip ...".
bool ParseNoise(LineParser &p, Event *ev) {
    if (p.Word("chip")) {
        return ParseChipNoise(p, ev);
    }
    ev::Noise noise;
    if (!p.More() || !ParseNumber(p.w[p.pos], &noise.g) || noise.g < 0.0) {
        return p.Fail("'noise' needs a standard deviation in g (0 or more), or 'chip'");
    }
    p.pos++;
    return Emit(p, ev, noise);
}

// Two numbers within [lo, hi] into |a| and |b|; with |band|, LO below HI.
bool OptionalPair(LineParser &p, double lo, double hi, bool band, std::optional<double> *a,
                  std::optional<double> *b, const std::string &what) {
    double v[2] = {0.0, 0.0};
    if (!p.Numbers(2, lo, hi, v, what)) {
        return false;
    }
    if (band && v[0] >= v[1]) {
        return p.Fail("'" + p.w[p.pos - 3] + "' needs LO HI in Hz with LO below HI");
    }
    *a = v[0];
    *b = v[1];
    return true;
}

// "band LO HI", "acc-band LO HI", "pose PITCH ROLL" and "here" of "hold".
int HoldOther(LineParser &p, void *payload) {
    ev::Hold &h = *static_cast<ev::Hold *>(payload);
    bool ok = true;
    if (p.Word("band")) {
        ok = OptionalPair(p, 0.01, 20.0, true, &h.band_lo_hz, &h.band_hi_hz,
                          "two frequencies in Hz after 'band'");
    } else if (p.Word("acc-band")) {
        ok = OptionalPair(p, 0.01, 20.0, true, &h.acc_lo_hz, &h.acc_hi_hz,
                          "two frequencies in Hz after 'acc-band'");
    } else if (p.Word("pose")) {
        ok = OptionalPair(p, -360.0, 360.0, false, &h.pitch_deg, &h.roll_deg,
                          "two angles in degrees after 'pose'");
        h.here = false;
    } else if (p.Word("here")) {
        h.here = true;
    } else {
        return 0;
    }
    return ok ? 1 : -1;
}

// "hold [DEG] [tilt DEG] [band LO HI] [acc G] [acc-band LO HI] [pauses SHARE]
// [bursts SHARE] [pose PITCH ROLL|here] [for SPAN]".
bool ParseHold(LineParser &p, Event *ev) {
    ev::Hold h;
    double wander = 0.0;
    if (p.More() && ParseNumber(p.w[p.pos], &wander)) {
        if (wander < 0.0 || wander > 90.0) {
            return p.Fail("'hold' takes a wander of 0 to 90 degrees");
        }
        h.wander_deg = wander;
        p.pos++;
    }
    if (!ParseOptions(
            p,
            {{"tilt", 0.0, 90.0, &h.tilt_deg, "degrees 0 to 90 after 'tilt'"},
             {"acc", 0.0, 2.0, &h.acc_g, "an acceleration of 0 to 2 g after 'acc'"},
             {"pauses", 0.0, 1.0, &h.pause_share, "a share of the time, 0 to 1, after 'pauses'"},
             {"bursts", 0.0, 1.0, &h.burst_share, "a share of the time, 0 to 1, after 'bursts'"}},
            &h.for_us, HoldOther, &h)) {
        return false;
    }
    if (h.pause_share.value_or(0.0) + h.burst_share.value_or(0.0) > 1.0) {
        return p.Fail("'pauses' and 'bursts' share at most the whole time");
    }
    return Emit(p, ev, h);
}

// "in hand" or "in pocket" of "walk".
int WalkOther(LineParser &p, void *payload) {
    if (!p.Word("in")) {
        return 0;
    }
    if (!p.More() || (p.w[p.pos] != "hand" && p.w[p.pos] != "pocket")) {
        p.Fail("'walk in' is 'in hand' or 'in pocket'");
        return -1;
    }
    static_cast<ev::Walk *>(payload)->pocket = p.w[p.pos] == "pocket";
    p.pos++;
    return 1;
}

// "walk [in hand|pocket] [step HZ] [acc G] [for SPAN]".
bool ParseWalk(LineParser &p, Event *ev) {
    ev::Walk w;
    return EmitWithOptions(
        p, ev, &w,
        {{"step", 0.5, 4.0, &w.step_hz, "steps per second, 0.5 to 4, after 'step'"},
         {"acc", 0.0, 2.0, &w.acc_g, "an acceleration of 0 to 2 g after 'acc'"}},
        &w.for_us, WalkOther);
}

// "sway [rate HZ] [angle DEG] [acc G] [for SPAN]".
bool ParseSway(LineParser &p, Event *ev) {
    ev::Sway w;
    return EmitWithOptions(p, ev, &w,
                           {{"rate", 0.2, 3.0, &w.rate_hz, "a rate of 0.2 to 3 Hz after 'rate'"},
                            {"angle", 0.0, 45.0, &w.angle_deg, "degrees 0 to 45 after 'angle'"},
                            {"acc", 0.0, 2.0, &w.acc_g, "an acceleration of 0 to 2 g after 'acc'"}},
                           &w.for_us);
}

// "ride [vibration G] [turns G] [for SPAN]".
bool ParseRide(LineParser &p, Event *ev) {
    ev::Ride r;
    return EmitWithOptions(p, ev, &r,
                           {{"vibration", 0.0, 1.0, &r.vibration_g, "0 to 1 g after 'vibration'"},
                            {"turns", 0.0, 1.0, &r.turns_g, "0 to 1 g after 'turns'"}},
                           &r.for_us);
}

// "pickup [for SPAN] [tilt DEG]": SPAN is the time held.
bool ParsePickUp(LineParser &p, Event *ev) {
    ev::PickUp u;
    return EmitWithOptions(p, ev, &u,
                           {{"tilt", -90.0, 90.0, &u.tilt_deg, "degrees -90 to 90 after 'tilt'"}},
                           &u.held_us);
}

// "play FILE units g|mg|m/s2|counts PER_G [rate HZ] [time COL s|ms|us|ns]
// [with-noise]": the units must be given, since a file in the wrong ones
// would play as a device under several g, or none.
bool ParsePlay(LineParser &p, Event *ev) {
    if (!p.More()) {
        return p.Fail("'play' needs a recording: a CSV file of x,y,z lines");
    }
    static const struct {
        const char *name;
        double value;
    } kUnits[] = {{"g", 1.0}, {"mg", 0.001}, {"m/s2", 1.0 / 9.80665}},
      kTimeUnits[] = {{"s", 1.0}, {"ms", 1e-3}, {"us", 1e-6}, {"ns", 1e-9}};
    ev::Play play;
    play.file = p.w[p.pos++];
    while (p.More()) {
        if (p.Word("rate")) {
            if (!p.Numbers(1, 1.0, 10000.0, &play.rate_hz, "the recording's rate, 1 to 10000 Hz")) {
                return false;
            }
        } else if (p.Word("units")) {
            std::string u = p.More() ? p.w[p.pos++] : "";
            play.units.clear();
            for (const auto &k : kUnits) {
                if (u == k.name) {
                    play.g_per_unit = k.value;
                    play.units = u;
                }
            }
            if (u == "counts") {
                double per_g = 0.0;
                if (!p.Numbers(1, 1e-9, 1e9, &per_g, "counts per g after 'units counts'")) {
                    return false;
                }
                play.g_per_unit = 1.0 / per_g;
                play.units = u + " " + p.w[p.pos - 1];
            }
            if (play.units.empty()) {
                return p.Fail("'units' is g, mg, m/s2 or counts PER_G");
            }
        } else if (p.Word("time")) {
            double col = 0.0;
            std::string u;
            if (p.Numbers(1, 1.0, 4.0, &col, "") && col == floor(col) && p.More()) {
                u = p.w[p.pos++];
            }
            play.time_unit_s = 0.0;
            for (const auto &k : kTimeUnits) {
                play.time_unit_s = u == k.name ? k.value : play.time_unit_s;
            }
            if (play.time_unit_s == 0.0) {
                return p.Fail("'time' needs the time column, 1 to 4, and its unit s, ms, us or ns");
            }
            play.time_column = static_cast<int>(col);
        } else if (p.Word("with-noise")) {
            play.with_noise = true;
        } else {
            break;
        }
    }
    if (p.End() && play.units.empty()) {
        return p.Fail("'play' needs the recording's units: units g, mg, m/s2 or counts PER_G");
    }
    return Emit(p, ev, play);
}

bool ParseStatus(LineParser &p, Event *ev) {
    long n = 0;
    if (!p.More() || !ParseInt(p.w[p.pos], -32768, 65535, &n)) {
        return p.Fail("'status' needs a 16-bit status word");
    }
    // Either spelling of the word, 0xFFFF or -1, is the same 16 bits.
    ev::Status status;
    status.word = static_cast<int16_t>(static_cast<uint16_t>(n));
    p.pos++;
    return Emit(p, ev, status);
}

// "fault CMD[:REG] RESULT [for SPAN]".
bool ParseFault(LineParser &p, Event *ev) {
    if (!p.Has(2)) {
        return p.Fail("'fault' needs a command and a result, e.g. fault writereg:0x24 -5");
    }
    ev::Fault f;
    long n = 0;
    std::string name = p.w[p.pos];
    size_t colon = name.find(':');
    if (colon != std::string::npos) {
        if (!ParseInt(name.substr(colon + 1), 0, 255, &n)) {
            return p.Fail("bad register in '" + name + "'");
        }
        f.reg = static_cast<int>(n);
        name = name.substr(0, colon);
    }
    f.cmd = SimCmdFromName(name.c_str());
    if (f.cmd < 0) {
        return p.Fail("unknown command '" + name +
                      "' (open chipinfo status raw setdata temp readreg writereg layout)");
    }
    if (f.reg >= 0 && f.cmd != kCmdReadReg && f.cmd != kCmdWriteReg) {
        return p.Fail("only readreg and writereg take a register");
    }
    if (!ParseInt(p.w[p.pos + 1], INT32_MIN, INT32_MAX, &n)) {
        return p.Fail("bad result '" + p.w[p.pos + 1] + "'");
    }
    f.result = static_cast<int>(n);
    p.pos += 2;
    return p.Span("for", &f.for_us) && Emit(p, ev, f);
}

bool ParseDataDir(LineParser &p, Event *ev) {
    if (!p.More()) {
        return p.Fail("'datadir' needs ok, missing or readonly");
    }
    const std::string &m = p.w[p.pos];
    ev::DataDir d;
    if (m == "ok") {
        d.mode = kDataOk;
    } else if (m == "missing") {
        d.mode = kDataMissing;
    } else if (m == "readonly") {
        d.mode = kDataReadOnly;
    } else {
        return p.Fail("'datadir' needs ok, missing or readonly, not '" + m + "'");
    }
    p.pos++;
    return Emit(p, ev, d);
}

// "at TIME reg ADDR BYTE": a live register.
bool ParseLiveReg(LineParser &p, Event *ev) {
    long r = 0;
    long n = 0;
    if (!p.Has(2) || !ParseInt(p.w[p.pos], 0, 255, &r) || !ParseInt(p.w[p.pos + 1], 0, 255, &n)) {
        return p.Fail("'reg' needs an address and a byte, e.g. reg 0x24 0x56");
    }
    p.pos += 2;
    return Emit(p, ev, ev::Reg{static_cast<uint8_t>(r), static_cast<uint8_t>(n)});
}

bool ParseClock(LineParser &p, Event *ev) {
    ev::ClockStep step;
    if (!p.More() || !ParseDuration(p.w[p.pos], true, &step.step_us)) {
        return p.Fail("'clock' needs a signed step such as -2s or +500ms");
    }
    p.pos++;
    return Emit(p, ev, step);
}

bool ParseWork(LineParser &p, Event *ev) {
    ev::Work work;
    if (!p.More() || !ParseDuration(p.w[p.pos], false, &work.us) || work.us < 1 ||
        work.us > 10000000) {
        return p.Fail("'work' needs a duration from 1us to 10s, e.g. 1ms");
    }
    p.pos++;
    return Emit(p, ev, work);
}

// The event commands: a command's name and the parser that builds its event.
const struct {
    const char *name;
    bool (*parse)(LineParser &p, Event *ev);
} kEventCommands[] = {
    {"face", ParseFace},
    {"pose", ParsePose},
    {"prop", ParseProp},
    {"turn", ParseTurn},
    {"move", ParseMove},
    {"rest", ParseBare<ev::Rest>},
    {"temp", ParseTemp},
    {"bias", ParseBias},
    {"noise", ParseNoise},
    {"hold", ParseHold},
    {"walk", ParseWalk},
    {"sway", ParseSway},
    {"ride", ParseRide},
    {"pickup", ParsePickUp},
    {"play", ParsePlay},
    {"status", ParseStatus},
    {"fault", ParseFault},
    {"clear-faults", ParseBare<ev::ClearFaults>},
    {"reg", ParseLiveReg},
    {"restart", ParseProcessCommand<ev::Restart>},
    {"reboot", ParseProcessCommand<ev::Reboot>},
    {"stop", ParseProcessCommand<ev::Stop>},
    {"clock", ParseClock},
    {"work", ParseWork},
    {"datadir", ParseDataDir},
};

// Parses one event command (the words after "at TIME", or a whole time-0 line).
bool ParseEvent(const std::vector<std::string> &w, size_t first, bool timed, Event *ev,
                std::string *err) {
    const std::string &cmd = w[first];
    LineParser p{w, first + 1, cmd, timed, err};
    for (const auto &c : kEventCommands) {
        if (cmd == c.name) {
            return c.parse(p, ev);
        }
    }
    return p.Fail("unknown command '" + cmd + "'");
}

// The settings of the whole run. Each gets the line's words and the line
// without its comment, for settings that take the rest of the line as text.

bool SetName(const std::vector<std::string> &w, const std::string &, Scenario *sc,
             std::string *err) {
    if (w.size() != 2) {
        *err = "'name' takes one word";
        return false;
    }
    sc->name = w[1];
    return true;
}

bool SetAbout(const std::vector<std::string> &, const std::string &body, Scenario *sc,
              std::string *) {
    sc->about = RestOfLine(body, 1);
    return true;
}

bool SetDuration(const std::vector<std::string> &w, const std::string &, Scenario *sc,
                 std::string *err) {
    if (w.size() != 2 || !ParseDuration(w[1], false, &sc->duration_us) || sc->duration_us <= 0) {
        *err = "'duration' needs a positive duration such as 20m or 24h";
        return false;
    }
    return true;
}

bool SetSeed(const std::vector<std::string> &w, const std::string &, Scenario *sc,
             std::string *err) {
    // strtoull takes "-1" as a huge number; a seed has no sign.
    if (w.size() == 2 && w[1][0] != '-') {
        char *end = nullptr;
        errno = 0;
        unsigned long long s = strtoull(w[1].c_str(), &end, 0);
        if (*end == '\0' && errno == 0) {
            sc->seed = s;
            return true;
        }
    }
    *err = "'seed' needs a whole number";
    return false;
}

bool SetLayout(const std::vector<std::string> &w, const std::string &, Scenario *sc,
               std::string *err) {
    long n = 0;
    // Any 32-bit code is taken: the daemon must cope with what a driver reports.
    if (w.size() != 2 || !ParseInt(w[1], INT32_MIN, INT32_MAX, &n)) {
        *err = "'layout' needs a whole number (0..7 are valid layouts)";
        return false;
    }
    sc->layout = static_cast<int32_t>(n);
    return true;
}

bool SetChipId(const std::vector<std::string> &, const std::string &body, Scenario *sc,
               std::string *err) {
    std::string id = RestOfLine(body, 1);
    if (id.size() > kGsensorChipInfoSize) {
        *err = "'chip-id' is at most 20 characters";
        return false;
    }
    sc->chip_id = id;
    return true;
}

bool SetTempFormat(const std::vector<std::string> &w, const std::string &, Scenario *sc,
                   std::string *err) {
    if (w.size() != 2 || (w[1] != "signed" && w[1] != "unsigned")) {
        *err = "'temp-format' is signed or unsigned";
        return false;
    }
    sc->temperature_signed = w[1] == "signed";
    return true;
}

bool SetMoveAmplitude(const std::vector<std::string> &w, const std::string &, Scenario *sc,
                      std::string *err) {
    double v = 0.0;
    if (w.size() != 2 || !ParseNumber(w[1], &v) || v < 0.0) {
        *err = "'move-amplitude' needs an amplitude in g";
        return false;
    }
    sc->move_default_g = v;
    return true;
}

bool SetAozFile(const std::vector<std::string> &, const std::string &body, Scenario *sc,
                std::string *) {
    sc->has_aoz_file = true;
    sc->aoz_file = RestOfLine(body, 1) + "\r\n";  // as the daemon writes its lines
    return true;
}

// "reg ADDR BYTE" without "at": a power-on value.
bool SetPowerOnReg(const std::vector<std::string> &w, const std::string &, Scenario *sc,
                   std::string *err) {
    long r = 0;
    long n = 0;
    if (w.size() != 3 || !ParseInt(w[1], 0, 255, &r) || !ParseInt(w[2], 0, 255, &n)) {
        *err = "'reg' needs an address and a byte, e.g. reg 0x24 0x56";
        return false;
    }
    sc->power_on_regs[r] = static_cast<uint8_t>(n);
    return true;
}

const struct {
    const char *name;
    bool (*set)(const std::vector<std::string> &w, const std::string &body, Scenario *sc,
                std::string *err);
} kSettings[] = {
    {"name", SetName},
    {"about", SetAbout},
    {"duration", SetDuration},
    {"seed", SetSeed},
    {"layout", SetLayout},
    {"chip-id", SetChipId},
    {"temp-format", SetTempFormat},
    {"move-amplitude", SetMoveAmplitude},
    {"aoz-file", SetAozFile},
    {"reg", SetPowerOnReg},
};

// An event line: "at TIME COMMAND ..." or, at time 0, "COMMAND ...".
bool ParseEventLine(const std::vector<std::string> &w, Event *ev, std::string *err) {
    if (w[0] != "at") {
        return ParseEvent(w, 0, false, ev, err);
    }
    if (w.size() < 3) {
        *err = "'at' needs a time and a command, e.g. at 2m turn";
        return false;
    }
    if (!ParseDuration(w[1], false, &ev->t_us)) {
        *err = "bad time '" + w[1] + "' (use 90, 90s, 1.5m, 2h, 1d or 250ms)";
        return false;
    }
    return ParseEvent(w, 2, true, ev, err);
}

// One line without its comment: a setting or an event.
bool ParseLine(const std::vector<std::string> &w, const std::string &body, int lineno, Scenario *sc,
               std::string *err) {
    for (const auto &s : kSettings) {
        if (w[0] == s.name) {
            return s.set(w, body, sc, err);
        }
    }
    Event ev;
    ev.line = lineno;
    if (!ParseEventLine(w, &ev, err)) {
        return false;
    }
    sc->events.push_back(ev);
    return true;
}

// A scenario without a "name" line is called after its file: "my.zsc" is "my".
std::string NameFromOrigin(const std::string &origin) {
    size_t slash = origin.find_last_of('/');
    std::string base = slash == std::string::npos ? origin : origin.substr(slash + 1);
    size_t dot = base.find('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

std::vector<std::string> SplitWords(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

bool ParseDuration(const std::string &text, bool allow_negative, int64_t *us) {
    if (text.empty()) {
        return false;
    }
    std::string s = text;
    double sign = 1.0;
    if (s[0] == '+' || s[0] == '-') {
        if (!allow_negative) {
            return false;
        }
        sign = s[0] == '-' ? -1.0 : 1.0;
        s = s.substr(1);
    }
    static const struct {
        const char *suffix;
        double us;
    } kUnits[] = {{"us", 1.0},   {"ms", 1e3},   {"s", 1e6},    {"m", 60e6},
                  {"min", 60e6}, {"h", 3600e6}, {"d", 86400e6}};
    // One or more parts, each a number with a unit ("1h30m"); a lone number is seconds.
    double total = 0.0;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t num_end = pos;
        while (num_end < s.size() &&
               (isdigit(static_cast<unsigned char>(s[num_end])) || s[num_end] == '.')) {
            num_end++;
        }
        size_t unit_end = num_end;
        while (unit_end < s.size() && isalpha(static_cast<unsigned char>(s[unit_end]))) {
            unit_end++;
        }
        double v = 0.0;
        if (num_end == pos || !ParseNumber(s.substr(pos, num_end - pos), &v)) {
            return false;
        }
        std::string unit = s.substr(num_end, unit_end - num_end);
        double scale = 0.0;
        if (unit.empty()) {
            if (pos != 0 || unit_end != s.size()) {
                return false;
            }
            scale = 1e6;
        }
        for (const auto &u : kUnits) {
            if (unit == u.suffix) {
                scale = u.us;
            }
        }
        if (scale == 0.0) {
            return false;
        }
        total += v * scale;
        pos = unit_end;
    }
    total *= sign;
    if (fabs(total) > 400.0 * 86400e6) {  // a bit over a year is plenty
        return false;
    }
    *us = static_cast<int64_t>(llround(total));
    return true;
}

bool ParseScenario(const std::string &text, const std::string &origin, Scenario *out,
                   std::string *error) {
    Scenario sc;
    sc.origin = origin;
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        size_t hash = line.find('#');
        std::string body = hash == std::string::npos ? line : line.substr(0, hash);
        std::vector<std::string> w = SplitWords(body);
        if (w.empty()) {
            continue;
        }
        std::string err;
        if (!ParseLine(w, body, lineno, &sc, &err)) {
            *error = std::to_string(lineno) + ": " + err;
            return false;
        }
    }
    if (sc.name.empty()) {
        sc.name = NameFromOrigin(origin);
    }
    std::stable_sort(sc.events.begin(), sc.events.end(),
                     [](const Event &a, const Event &b) { return a.t_us < b.t_us; });
    *out = sc;
    return true;
}

}  // namespace device
