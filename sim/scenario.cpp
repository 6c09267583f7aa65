/*
 * Turns scenario text into a Scenario. Each line has everything after '#' dropped and is split
 * into words, then matched first against the run-wide settings table and otherwise read as an
 * event command, optionally prefixed by 'at TIME'. Event commands go through a table to
 * per-command parsers that share a LineParser cursor over the words, fill one Event and report the
 * first error as a message; 'play' also loads a recording and appends it to the scenario. After
 * every line parses, events are stably sorted by time. LoadScenario tries a built-in scenario of
 * the given name before reading a file, and ParseDuration and the two formatters convert between
 * microseconds and text.
 */
#include "sim/scenario.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "sim/chip.h"
#include "sim/motion.h"
#include "sim/recording.h"

namespace sim {

namespace {

// Stream extraction splits on any run of whitespace, so leading, trailing and repeated blanks give
// no empty words; an all-blank line yields an empty vector, which ParseScenario skips.
std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

// Text after the first |words| words of |line|, trimmed.
std::string RestOfLine(const std::string &line, size_t words) {
    // Each pass skips the blanks before a word and then the word itself, leaving pos on the blank
    // after it. With fewer than |words| words, pos reaches npos, and find_first_of from npos stays
    // npos, so the result is the empty string. For "about  two words" with words 1, the result is
    // "two words".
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
    // Trailing blanks and the carriage return of a CRLF line are cut off; b is a non-blank, so e
    // is at or after it.
    size_t e = line.find_last_not_of(" \t\r");
    return line.substr(b, e - b + 1);
}

// Accepts a word only when strtod reads all of it into a finite value: "1.5" passes, while "1.5g",
// "inf", "nan" and the out-of-range "1e999" fail. On failure *v is left untouched.
bool ParseNumber(const std::string &s, double *v) {
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    // errno is cleared first because strtod only sets it on error, so a stale value would reject a
    // good number.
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
    // Base 0 also treats a leading zero as octal: "010" parses as 8, and "08" stops at '8' and
    // fails the *end test.
    long n = strtol(s.c_str(), &end, 0);  // decimal, 0x hex
    // The inclusive range is checked after the parse, so "0x100" with hi 255 is rejected rather
    // than truncated.
    if (end == s.c_str() || *end != '\0' || errno != 0 || n < lo || n > hi) {
        return false;
    }
    *v = n;
    return true;
}

// The words of one event command, and how far parsing has got.
struct LineParser {
    // w and cmd are references into the caller's line, so a LineParser must not outlive the words
    // it was built from.
    const std::vector<std::string> &w;
    size_t pos;  // the next word
    const std::string &cmd;
    bool timed;  // the line starts with "at TIME"
    // Fail writes here; ParseScenario later puts the line number in front of the message.
    std::string *err;
    Scenario *sc;  // for what a command brings with it (a recording)

    // More and Has only look ahead; each parser advances pos itself after it accepts words.
    bool More() const { return pos < w.size(); }
    // Room for |n| more words.
    bool Has(size_t n) const { return pos + n <= w.size(); }
    // Always returns false, so a parser can write "return p.Fail(...)"; only the last message set
    // survives.
    bool Fail(const std::string &msg) {
        *err = msg;
        return false;
    }
    // Optional "over D" / "for D" suffix.
    bool Span(const char *word, int64_t *us) {
        // A missing keyword leaves *us unchanged and succeeds, so callers set any default first. A
        // keyword with no duration, or with a signed one such as 'over -5s', fails.
        if (pos < w.size() && w[pos] == word) {
            if (pos + 1 >= w.size() || !ParseDuration(w[pos + 1], false, us)) {
                return Fail(std::string("'") + word + "' needs a duration such as 30s, 5m or 2h");
            }
            pos += 2;
        }
        return true;
    }
    // Every parser finishes with End, so a leftover word such as a misspelt option is an error
    // instead of being ignored.
    bool End() {
        if (pos < w.size()) {
            return Fail("unexpected '" + w[pos] + "'");
        }
        return true;
    }
    // The next word is |word|: taken.
    bool Word(const char *word) {
        // A non-match consumes nothing, which lets a caller try several keywords in turn.
        if (pos < w.size() && w[pos] == word) {
            pos++;
            return true;
        }
        return false;
    }
    // |n| numbers within [lo, hi] after a keyword; |what| names them in the error.
    bool Numbers(size_t n, double lo, double hi, double *out, const std::string &what) {
        // Stops at the first bad or out-of-range number, keeping the good ones already consumed.
        // For 'levels 0.1 0.2' with n 3, the third read finds no word and fails.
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
// command's name, with the event's kind already set.

bool ParseFace(LineParser &p, Event *ev) {
    // Only the exact words 'up' and 'down' are taken, and a wrong or missing word fails before pos
    // moves.
    if (!p.More() || (p.w[p.pos] != "up" && p.w[p.pos] != "down")) {
        return p.Fail("'face' needs 'up' or 'down'");
    }
    ev->a = p.w[p.pos] == "up" ? 0.0 : 180.0;
    p.pos++;
    return p.Span("over", &ev->span_us) && p.End();
}

bool ParsePose(LineParser &p, Event *ev) {
    // Both angles are read before pos moves; no range is checked, so any finite number of degrees
    // passes.
    if (!p.Has(2) || !ParseNumber(p.w[p.pos], &ev->a) || !ParseNumber(p.w[p.pos + 1], &ev->b)) {
        return p.Fail("'pose' needs two angles in degrees: PITCH ROLL");
    }
    p.pos += 2;
    return p.Span("over", &ev->span_us) && p.End();
}

bool ParseTurn(LineParser &p, Event *ev) {
    // The one-second default goes in before Span, which overwrites it only when 'over' follows.
    ev->span_us = 1000000;
    return p.Span("over", &ev->span_us) && p.End();
}

bool ParseMove(LineParser &p, Event *ev) {
    ev->a = -1.0;  // scenario's default amplitude
    // A first word of 'for' means no amplitude was given, so -1 stays. 'move 0.5 for 10s' stores
    // 0.5 and a ten-second span.
    if (p.More() && p.w[p.pos] != "for") {
        if (!ParseNumber(p.w[p.pos], &ev->a) || ev->a < 0.0) {
            return p.Fail("'move' takes an amplitude in g (0 or more)");
        }
        p.pos++;
    }
    return p.Span("for", &ev->span_us) && p.End();
}

// Serves 'rest' and 'clear-faults': any word after the command is rejected.
bool ParseNoArguments(LineParser &p, Event *) {
    return p.End();
}

// "temp C" and "bias G", each with an optional ramp.
bool ParseLevel(LineParser &p, Event *ev) {
    // The -60..120 range applies only to 'temp'; 'bias' takes any finite number, negative ones
    // included. kind was set by ParseEvent before this runs.
    const bool temp = ev->kind == kEvTemp;
    if (!p.More() || !ParseNumber(p.w[p.pos], &ev->a)) {
        return p.Fail("'" + p.cmd + "' needs a number" + (temp ? " of degrees C" : " in g"));
    }
    if (temp && (ev->a < -60.0 || ev->a > 120.0)) {
        return p.Fail("temperature out of the range -60..120 C");
    }
    p.pos++;
    return p.Span("over", &ev->span_us) && p.End();
}

// An output step: "1/4096" or a number of g.
bool ParseStep(const std::string &s, double *g) {
    // rfind at 0 is a starts-with test. '1/4096' gives 1/4096 g, and the denominator must be at
    // least 1 so the step never exceeds 1 g. '1/0.5' fails both branches; a plain number must lie
    // in [0, 1].
    double d = 0.0;
    if (s.rfind("1/", 0) == 0 && ParseNumber(s.substr(2), &d) && d >= 1.0) {
        *g = 1.0 / d;
        return true;
    }
    return ParseNumber(s, g) && *g >= 0.0 && *g <= 1.0;
}

// "noise G", or "noise chip [levels X Y Z] [corr R] [spikes SHARE SIZE]
// [step G|1/N]" with phone-class defaults for what is not given.
bool ParseNoise(LineParser &p, Event *ev) {
    // 'chip' sets i to 1 and starts every field from PhoneChipNoise, so a given option replaces
    // only its own values.
    if (p.Word("chip")) {
        ChipNoise n = PhoneChipNoise();
        ev->i = 1;
        for (int i = 0; i < 3; i++) {
            ev->level[i] = n.level_g[i];
        }
        ev->p[0] = n.corr;
        ev->p[1] = n.spike_share;
        ev->p[2] = n.spike_size;
        ev->p[3] = n.lsb_g;
        // Options may come in any order and may repeat, in which case the last one wins.
        while (p.More()) {
            if (p.Word("levels")) {
                if (!p.Numbers(3, 0.0, 1.0, ev->level, "three levels in g after 'levels'")) {
                    return false;
                }
            } else if (p.Word("corr")) {
                if (!p.Numbers(1, 0.0, 0.99, &ev->p[0], "a correlation 0 to 0.99 after 'corr'")) {
                    return false;
                }
            } else if (p.Word("spikes")) {
                // 'spikes' reads two numbers with separate ranges, share 0..1 then size 0..100, so
                // each gets its own error.
                if (!p.Numbers(1, 0.0, 1.0, &ev->p[1], "a share 0 to 1 after 'spikes'") ||
                    !p.Numbers(1, 0.0, 100.0, &ev->p[2], "a spike size of 0 to 100 levels")) {
                    return false;
                }
            } else if (p.Word("step")) {
                if (!p.More() || !ParseStep(p.w[p.pos], &ev->p[3])) {
                    return p.Fail("'step' needs the output step in g, e.g. 1/4096 or 0.001");
                }
                p.pos++;
            } else {
                // More() was true, so End always fails here, naming the unknown word.
                return p.End();
            }
        }
        return true;
    }
    // Without 'chip', a single non-negative number is required; 'noise' alone or 'noise -1' fails.
    if (!p.More() || !ParseNumber(p.w[p.pos], &ev->a) || ev->a < 0.0) {
        return p.Fail("'noise' needs a standard deviation in g (0 or more), or 'chip'");
    }
    p.pos++;
    return p.End();
}

// The defaults of the motion models (sim/README.md gives the reasons).
constexpr double kHoldWanderDeg = 15.0;
constexpr double kHoldTiltDeg = 10.0;
constexpr double kHoldAccG = 0.08;
constexpr double kHoldBandLoHz = 0.4;
constexpr double kHoldBandHiHz = 3.0;
constexpr double kHoldAccLoHz = 0.3;
constexpr double kHoldAccHiHz = 0.48;
// The default pause and burst shares sum to 0.45, within the limit ParseHold checks after its
// loop.
constexpr double kHoldPauseShare = 0.3;
constexpr double kHoldBurstShare = 0.15;
constexpr double kHoldPitchDeg = 35.0;  // reading the screen
constexpr double kWalkStepHz = 1.8;
constexpr double kWalkHandG = 0.29;
// Used for 'walk in pocket' only when no 'acc' is given; kWalkHandG covers every other walk.
constexpr double kWalkPocketG = 0.35;
constexpr double kSwayRateHz = 1.0;
constexpr double kSwayAngleDeg = 5.0;
constexpr double kSwayAccG = 0.2;
constexpr double kRideVibrationG = 0.015;
constexpr double kRideTurnsG = 0.2;
constexpr double kPickUpTiltDeg = 30.0;

// A model's numeric word "WORD N" or "WORD N N", which sets ev->p from
// |slot| on within [lo, hi]; count 3 is a band "WORD LO HI", LO below HI.
struct NumberWord {
    const char *word;
    // The first index of ev->p that receives the numbers; count 2 fills slot and slot+1.
    int slot;
    // How many numbers follow the word, or kBand for a pair that must rise.
    int count;
    double lo, hi;
    const char *what;  // what the error says it needs
};
// kBand marks a band rather than counting numbers: TakeNumberWord reads two numbers for it and
// then requires LO < HI.
constexpr int kBand = 3;

// Takes the next word when it is one of |words|, with its numbers: |taken|
// says whether it was. False on a bad number.
bool TakeNumberWord(LineParser &p, Event *ev, std::initializer_list<NumberWord> words,
                    bool *taken) {
    *taken = false;
    // After the first match *taken blocks the rest of the list, so at most one option is consumed
    // per call. When nothing matches, pos does not move.
    for (const NumberWord &w : words) {
        if (!*taken && p.Word(w.word)) {
            *taken = true;
            double *v = &ev->p[w.slot];
            // Numbers are written straight into ev->p from slot on, so a failure can leave earlier
            // values of the pair already stored; the whole line then fails.
            if (!p.Numbers(w.count == kBand ? 2 : static_cast<size_t>(w.count), w.lo, w.hi, v,
                           w.what)) {
                return false;
            }
            // 'band 0.4 3' passes, while 'band 3 0.4' and 'band 2 2' fail here after both numbers
            // have parsed.
            if (w.count == kBand && v[0] >= v[1]) {
                return p.Fail(std::string("'") + w.word + "' needs LO HI in Hz with LO below HI");
            }
        }
    }
    return true;
}

// The words of |words| in any order, and "for SPAN", up to the line's end.
bool ParseNumberWords(LineParser &p, Event *ev, std::initializer_list<NumberWord> words) {
    // Each pass takes one option word or one 'for SPAN'; repeating a word overwrites its slots.
    while (p.More()) {
        bool taken = false;
        if (!TakeNumberWord(p, ev, words, &taken)) {
            return false;
        }
        if (taken) {
            continue;
        }
        // A word that is neither an option nor 'for' ends the parse through End, which fails
        // because that word remains.
        if (p.w[p.pos] != "for") {
            return p.End();
        }
        if (!p.Span("for", &ev->span_us)) {
            return false;
        }
    }
    return true;
}

// "hold [DEG] [tilt DEG] [band LO HI] [acc G] [acc-band LO HI] [pauses SHARE]
// [bursts SHARE] [pose PITCH ROLL|here] [for SPAN]".
bool ParseHold(LineParser &p, Event *ev) {
    // Eleven defaults fill p[0..10] in slot order: wander, tilt, band LO and HI, acc, acc-band LO
    // and HI, pauses, bursts, then pose pitch and roll 0. The option table below writes into these
    // same slots.
    const double defaults[] = {
        kHoldWanderDeg, kHoldTiltDeg,    kHoldBandLoHz,   kHoldBandHiHz, kHoldAccG, kHoldAccLoHz,
        kHoldAccHiHz,   kHoldPauseShare, kHoldBurstShare, kHoldPitchDeg, 0.0};
    std::copy(std::begin(defaults), std::end(defaults), ev->p);
    // A leading number is the wander. A first word that is not a number is left for the loop, so
    // 'hold tilt 5' works without one.
    if (p.More() && ParseNumber(p.w[p.pos], &ev->p[0])) {
        if (ev->p[0] < 0.0 || ev->p[0] > 90.0) {
            return p.Fail("'hold' takes a wander of 0 to 90 degrees");
        }
        p.pos++;
    }
    while (p.More()) {
        // The word is checked before TakeNumberWord consumes it. 'pose' resets i to 0 and 'here'
        // sets it to 1, so whichever comes last on the line decides.
        ev->i = p.w[p.pos] == "pose" ? 0 : ev->i;  // brought to the pose named
        bool taken = false;
        if (!TakeNumberWord(
                p, ev,
                {{"tilt", 1, 1, 0.0, 90.0, "degrees 0 to 90 after 'tilt'"},
                 {"band", 2, kBand, 0.01, 20.0, "two frequencies in Hz after 'band'"},
                 {"acc", 4, 1, 0.0, 2.0, "an acceleration of 0 to 2 g after 'acc'"},
                 {"acc-band", 5, kBand, 0.01, 20.0, "two frequencies in Hz after 'acc-band'"},
                 {"pauses", 7, 1, 0.0, 1.0, "a share of the time, 0 to 1, after 'pauses'"},
                 {"bursts", 8, 1, 0.0, 1.0, "a share of the time, 0 to 1, after 'bursts'"},
                 {"pose", 9, 2, -360.0, 360.0, "two angles in degrees after 'pose'"}},
                &taken)) {
            return false;
        }
        if (taken) {
            continue;
        }
        if (p.Word("here")) {
            ev->i = 1;  // the pose it is in
        } else if (p.w[p.pos] == "for") {
            if (!p.Span("for", &ev->span_us)) {
                return false;
            }
        } else {
            return p.End();
        }
    }
    // Checked after the loop, so the two shares can be given in either order.
    if (ev->p[7] + ev->p[8] > 1.0) {
        return p.Fail("'pauses' and 'bursts' share at most the whole time");
    }
    return true;
}

// "walk [in hand|pocket] [step HZ] [acc G] [for SPAN]".
bool ParseWalk(LineParser &p, Event *ev) {
    // acc starts at -1 so that after the loop the code can tell whether 'acc' was given; an
    // explicit 'acc 0' is kept.
    ev->p[0] = kWalkStepHz;
    ev->p[1] = -1.0;
    while (p.More()) {
        bool taken = false;
        if (!TakeNumberWord(p, ev,
                            {{"step", 0, 1, 0.5, 4.0, "steps per second, 0.5 to 4, after 'step'"},
                             {"acc", 1, 1, 0.0, 2.0, "an acceleration of 0 to 2 g after 'acc'"}},
                            &taken)) {
            return false;
        }
        if (taken) {
            continue;
        }
        if (p.Word("in")) {
            if (!p.More() || (p.w[p.pos] != "hand" && p.w[p.pos] != "pocket")) {
                return p.Fail("'walk in' is 'in hand' or 'in pocket'");
            }
            // The comparison converts to 1 for 'pocket' and 0 for 'hand'.
            ev->i = p.w[p.pos] == "pocket";
            p.pos++;
        } else if (p.w[p.pos] == "for") {
            if (!p.Span("for", &ev->span_us)) {
                return false;
            }
        } else {
            return p.End();
        }
    }
    // The default is picked after the loop: 'walk acc 0.5 in pocket' keeps 0.5, while 'walk in
    // pocket' gets kWalkPocketG.
    if (ev->p[1] < 0.0) {
        ev->p[1] = ev->i == 1 ? kWalkPocketG : kWalkHandG;
    }
    return true;
}

// "sway [rate HZ] [angle DEG] [acc G] [for SPAN]".
bool ParseSway(LineParser &p, Event *ev) {
    // Defaults go in first because ParseNumberWords overwrites only the slots of words that
    // appear; 'sway angle 10' keeps rate 1 Hz and acc 0.2 g.
    ev->p[0] = kSwayRateHz;
    ev->p[1] = kSwayAngleDeg;
    ev->p[2] = kSwayAccG;
    return ParseNumberWords(p, ev,
                            {{"rate", 0, 1, 0.2, 3.0, "a rate of 0.2 to 3 Hz after 'rate'"},
                             {"angle", 1, 1, 0.0, 45.0, "degrees 0 to 45 after 'angle'"},
                             {"acc", 2, 1, 0.0, 2.0, "an acceleration of 0 to 2 g after 'acc'"}});
}

// "ride [vibration G] [turns G] [for SPAN]".
bool ParseRide(LineParser &p, Event *ev) {
    // As with sway, each value keeps its default unless given and is limited to 0..1 g.
    ev->p[0] = kRideVibrationG;
    ev->p[1] = kRideTurnsG;
    return ParseNumberWords(p, ev,
                            {{"vibration", 0, 1, 0.0, 1.0, "0 to 1 g after 'vibration'"},
                             {"turns", 1, 1, 0.0, 1.0, "0 to 1 g after 'turns'"}});
}

// "pickup [for SPAN] [tilt DEG]": SPAN is the time held (default 4 s).
bool ParsePickUp(LineParser &p, Event *ev) {
    // Only the tilt is defaulted here. It may be negative, from -90 to 90 degrees, and 'tilt' and
    // 'for' may come in either order or repeat.
    ev->p[0] = kPickUpTiltDeg;
    while (p.More()) {
        if (p.Word("tilt")) {
            if (!p.Numbers(1, -90.0, 90.0, &ev->p[0], "degrees -90 to 90 after 'tilt'")) {
                return false;
            }
        } else if (p.w[p.pos] == "for") {
            if (!p.Span("for", &ev->span_us)) {
                return false;
            }
        } else {
            return p.End();
        }
    }
    return true;
}

// "prop ANGLE [toward x|-x|y|-y] [over SPAN]": tilted from lying flat face up
// by ANGLE towards the side that goes down; 90 rests it on that edge.
bool ParseProp(LineParser &p, Event *ev) {
    // The angle may go past 90, where the device rests on an edge, up to 180; the side stays 'y'
    // when 'toward' is absent.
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
    ev->a = on_y ? sign * angle : 0.0;
    ev->b = on_y ? 0.0 : sign * angle;
    return p.Span("over", &ev->span_us) && p.End();
}

// The text of a recording named by a scenario: a file beside the scenario
// file (or at an absolute path), else a shipped recording of that name.
bool ReadRecordingText(const std::string &name, const std::string &origin, std::string *text) {
    // A built-in scenario has no directory, so its recordings come only from the shipped set. A
    // file scenario tries the disk first and falls back to a shipped recording of the same name
    // when the file cannot be opened.
    if (origin != "built-in") {
        std::string path = name;
        size_t slash = origin.find_last_of('/');
        // A relative name is joined to the scenario's directory: origin 'runs/a.zsc' and name
        // 'x.csv' give 'runs/x.csv'. With no slash in origin, the name stays relative to the
        // working directory.
        if (name[0] != '/' && slash != std::string::npos) {
            path = origin.substr(0, slash + 1) + name;
        }
        std::ifstream f(path, std::ios::binary);
        if (f) {
            std::stringstream ss;
            ss << f.rdbuf();
            *text = ss.str();
            return true;
        }
    }
    for (const BuiltinScenario &b : BuiltinRecordings()) {
        if (name == b.name) {
            *text = b.text;
            return true;
        }
    }
    return false;
}

// "play FILE units g|mg|m/s2|counts PER_G [rate HZ] [time COL s|ms|us|ns]
// [with-noise]": the units must be given, since a file in the wrong ones
// would play as a device under several g, or none.
bool ParsePlay(LineParser &p, Event *ev) {
    // The file word comes first; the options after it may appear in any order, but 'units' must be
    // among them.
    if (!p.More()) {
        return p.Fail("'play' needs a recording: a CSV file of x,y,z lines");
    }
    Recording rec;
    rec.source = p.w[p.pos++];
    RecordingFormat format;
    static const struct {
        const char *name;
        double g_per_unit;
    } kUnits[] = {{"g", 1.0}, {"mg", 0.001}, {"m/s2", 1.0 / 9.80665}};
    static const struct {
        const char *name;
        double s;
    } kTimeUnits[] = {{"s", 1.0}, {"ms", 1e-3}, {"us", 1e-6}, {"ns", 1e-9}};
    while (p.More()) {
        if (p.Word("rate")) {
            if (!p.Numbers(1, 1.0, 10000.0, &format.rate_hz,
                           "the recording's rate, 1 to 10000 Hz")) {
                return false;
            }
        } else if (p.Word("units")) {
            // A missing word reads as empty and matches no unit, so a 'units' at the end of the
            // line fails with the units message.
            std::string u = p.More() ? p.w[p.pos++] : "";
            // Cleared first, so a bad second 'units' fails even when an earlier one was valid.
            rec.units.clear();
            for (const auto &k : kUnits) {
                if (u == k.name) {
                    format.g_per_unit = k.g_per_unit;
                    rec.units = u;
                }
            }
            if (u == "counts") {
                double per_g = 0.0;
                if (!p.Numbers(1, 1e-9, 1e9, &per_g, "counts per g after 'units counts'")) {
                    return false;
                }
                format.g_per_unit = 1.0 / per_g;
                // p.w[pos-1] is the word Numbers just consumed, so the label keeps the user's
                // spelling: 'units counts 1024' gives g_per_unit 1/1024 and the label 'counts
                // 1024'.
                rec.units = u + " " + p.w[p.pos - 1];
            }
            if (rec.units.empty()) {
                return p.Fail("'units' is g, mg, m/s2 or counts PER_G");
            }
        } else if (p.Word("time")) {
            double col = 0.0;
            // The column must be a whole number from 1 to 4; '2.5' is within range but fails the
            // floor test.
            if (!p.Numbers(1, 1.0, 4.0, &col, "the time column, 1 to 4, after 'time'") ||
                col != floor(col)) {
                return p.Fail("'time' needs the time column, 1 to 4, and its unit s, ms, us or ns");
            }
            std::string u = p.More() ? p.w[p.pos++] : "";
            format.time_column = static_cast<int>(col);
            // 0 marks 'not found', since no unit in the table has scale 0; the loop then keeps the
            // matching scale.
            format.time_unit_s = 0.0;
            for (const auto &k : kTimeUnits) {
                format.time_unit_s = u == k.name ? k.s : format.time_unit_s;
            }
            if (format.time_unit_s == 0.0) {
                return p.Fail("'time' needs the time column, 1 to 4, and its unit s, ms, us or ns");
            }
        } else if (p.Word("with-noise")) {
            ev->b = 1.0;
        } else {
            return p.End();
        }
    }
    // Checked only after every option has been read, since 'units' may follow 'rate' or 'time'.
    if (rec.units.empty()) {
        return p.Fail("'play' needs the recording's units: units g, mg, m/s2 or counts PER_G");
    }
    std::string text;
    // The recording is read and decoded while the scenario is parsed, so a missing or malformed
    // file fails this line, with its line number.
    if (!ReadRecordingText(rec.source, p.sc->origin, &text)) {
        return p.Fail("cannot read recording " + rec.source);
    }
    std::string why;
    if (!LoadRecording(text, format, &rec, &why)) {
        return p.Fail("recording " + rec.source + ": " + why);
    }
    // The index is taken before push_back, so it names the entry appended next.
    ev->i = static_cast<int>(p.sc->recordings.size());
    p.sc->recordings.push_back(rec);
    return true;
}

bool ParseStatus(LineParser &p, Event *ev) {
    long n = 0;
    if (!p.More() || !ParseInt(p.w[p.pos], -32768, 65535, &n)) {
        return p.Fail("'status' needs a 16-bit status word");
    }
    // Either spelling of the word, 0xFFFF or -1, is the same 16 bits.
    ev->i = static_cast<int>(static_cast<int16_t>(static_cast<uint16_t>(n)));
    p.pos++;
    return p.End();
}

// "fault CMD[:REG] RESULT [for SPAN]".
bool ParseFault(LineParser &p, Event *ev) {
    // Both words must be present before anything is parsed, so 'fault open' alone fails with the
    // usage example.
    if (!p.Has(2)) {
        return p.Fail("'fault' needs a command and a result, e.g. fault writereg:0x24 -5");
    }
    long n = 0;
    std::string name = p.w[p.pos];
    size_t colon = name.find(':');
    // The part after ':' is a register 0..255 in any base ParseInt accepts, and the command name
    // is the part before it.
    if (colon != std::string::npos) {
        if (!ParseInt(name.substr(colon + 1), 0, 255, &n)) {
            return p.Fail("bad register in '" + name + "'");
        }
        ev->reg = static_cast<int>(n);
        name = name.substr(0, colon);
    }
    ev->i = SimCmdFromName(name.c_str());
    if (ev->i < 0) {
        return p.Fail("unknown command '" + name +
                      "' (open chipinfo status raw setdata temp readreg writereg layout)");
    }
    // 'status:0x10 -1' fails here, since only readreg and writereg take a register.
    if (ev->reg >= 0 && ev->i != kCmdReadReg && ev->i != kCmdWriteReg) {
        return p.Fail("only readreg and writereg take a register");
    }
    // The result is any 32-bit value such as -5 or 0x7fffffff; 0x80000000 exceeds INT32_MAX and
    // fails.
    if (!ParseInt(p.w[p.pos + 1], INT32_MIN, INT32_MAX, &n)) {
        return p.Fail("bad result '" + p.w[p.pos + 1] + "'");
    }
    ev->result = static_cast<int>(n);
    p.pos += 2;
    return p.Span("for", &ev->span_us) && p.End();
}

bool ParseDataDir(LineParser &p, Event *ev) {
    if (!p.More()) {
        return p.Fail("'datadir' needs ok, missing or readonly");
    }
    const std::string &m = p.w[p.pos];
    if (m == "ok") {
        ev->i = kDataOk;
    } else if (m == "missing") {
        ev->i = kDataMissing;
    } else if (m == "readonly") {
        ev->i = kDataReadOnly;
    } else {
        return p.Fail("'datadir' needs ok, missing or readonly, not '" + m + "'");
    }
    p.pos++;
    return p.End();
}

// "restart", "reboot" and "stop": at time 0 there is no process to act on yet.
bool ParseProcessCommand(LineParser &p, Event *) {
    // timed is true whenever the line began with 'at TIME', so even 'at 0 restart' passes; only an
    // untimed line fails.
    if (!p.timed) {
        return p.Fail("'" + p.cmd + "' needs a time: at TIME " + p.cmd);
    }
    return p.End();
}

// "at TIME reg ADDR BYTE": a live register.
bool ParseLiveReg(LineParser &p, Event *ev) {
    long r = 0;
    long n = 0;
    // Only timed lines reach this parser, because ParseLine matches an untimed 'reg' to
    // SetPowerOnReg in the settings table first.
    if (!p.Has(2) || !ParseInt(p.w[p.pos], 0, 255, &r) || !ParseInt(p.w[p.pos + 1], 0, 255, &n)) {
        return p.Fail("'reg' needs an address and a byte, e.g. reg 0x24 0x56");
    }
    ev->reg = static_cast<int>(r);
    ev->i = static_cast<int>(n);
    p.pos += 2;
    return p.End();
}

bool ParseClock(LineParser &p, Event *ev) {
    // The only command that takes a signed duration: '-2s' steps back, '+500ms' forward, and an
    // unsigned '3s' also passes.
    if (!p.More() || !ParseDuration(p.w[p.pos], true, &ev->span_us)) {
        return p.Fail("'clock' needs a signed step such as -2s or +500ms");
    }
    p.pos++;
    return p.End();
}

bool ParseWork(LineParser &p, Event *ev) {
    // The bounds are 1 to 10000000 us: '0s' and '11s' fail, and a signed value already fails
    // inside ParseDuration.
    if (!p.More() || !ParseDuration(p.w[p.pos], false, &ev->span_us) || ev->span_us < 1 ||
        ev->span_us > 10000000) {
        return p.Fail("'work' needs a duration from 1us to 10s, e.g. 1ms");
    }
    p.pos++;
    return p.End();
}

// Matched by exact name. 'face', 'pose' and 'prop' all produce kEvPose events and differ only in
// how their parsers fill the fields.
const struct {
    const char *name;
    EventKind kind;
    bool (*parse)(LineParser &p, Event *ev);
} kEventCommands[] = {
    {"face", kEvPose, ParseFace},
    {"pose", kEvPose, ParsePose},
    {"turn", kEvTurn, ParseTurn},
    {"move", kEvMove, ParseMove},
    {"rest", kEvRest, ParseNoArguments},
    {"temp", kEvTemp, ParseLevel},
    {"bias", kEvBias, ParseLevel},
    {"noise", kEvNoise, ParseNoise},
    {"status", kEvStatus, ParseStatus},
    {"fault", kEvFault, ParseFault},
    {"clear-faults", kEvClearFaults, ParseNoArguments},
    {"datadir", kEvDataDir, ParseDataDir},
    {"restart", kEvRestart, ParseProcessCommand},
    {"reboot", kEvReboot, ParseProcessCommand},
    {"stop", kEvStop, ParseProcessCommand},
    {"reg", kEvReg, ParseLiveReg},
    {"clock", kEvClock, ParseClock},
    {"work", kEvWork, ParseWork},
    {"hold", kEvHold, ParseHold},
    {"walk", kEvWalk, ParseWalk},
    {"sway", kEvSway, ParseSway},
    {"ride", kEvRide, ParseRide},
    {"pickup", kEvPickUp, ParsePickUp},
    {"prop", kEvPose, ParseProp},
    {"play", kEvPlay, ParsePlay},
};

// Parses one event command (the words after "at TIME", or a whole time-0 line).
bool ParseEvent(const std::vector<std::string> &w, size_t first, bool timed, Event *ev,
                Scenario *sc, std::string *err) {
    // first is 0 for an untimed line and 2 after 'at TIME'. The callers ensure w[first] exists:
    // the line is not empty, or an 'at' line has at least three words.
    const std::string &cmd = w[first];
    LineParser p{w, first + 1, cmd, timed, err, sc};
    for (const auto &c : kEventCommands) {
        if (cmd == c.name) {
            // kind is set before the parser runs; ParseLevel reads it to tell 'temp' from 'bias'.
            ev->kind = c.kind;
            return c.parse(p, ev);
        }
    }
    return p.Fail("unknown command '" + cmd + "'");
}

// The settings of the whole run. Each gets the line's words and the line
// without its comment, for settings that take the rest of the line as text.

bool SetName(const std::vector<std::string> &w, const std::string &, Scenario *sc,
             std::string *err) {
    // Exactly one word, so a name with spaces fails, unlike 'about', which takes the rest of the
    // line.
    if (w.size() != 2) {
        *err = "'name' takes one word";
        return false;
    }
    sc->name = w[1];
    return true;
}

bool SetAbout(const std::vector<std::string> &, const std::string &body, Scenario *sc,
              std::string *) {
    // Uses the comment-stripped body, so '#' ends the text; an 'about' with nothing after it
    // stores the empty string.
    sc->about = RestOfLine(body, 1);
    return true;
}

bool SetDuration(const std::vector<std::string> &w, const std::string &, Scenario *sc,
                 std::string *err) {
    // Zero fails along with negatives, which ParseDuration already refuses; '20m' gives 1200000000
    // us.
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
        // The *end test rejects trailing text such as '12abc', and ERANGE rejects values beyond
        // unsigned long long; base 0 accepts 0x hex.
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
    // The length counts bytes of the trimmed text; an empty id is accepted.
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
    // Stored for 'move' lines without their own amplitude, which ParseMove leaves at -1.
    sc->move_default_g = v;
    return true;
}

bool SetAozFile(const std::vector<std::string> &, const std::string &body, Scenario *sc,
                std::string *) {
    // has_aoz_file records the setting even when its text is empty; a later 'aoz-file' line
    // replaces an earlier one.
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
    // A repeated address keeps the last byte given.
    sc->power_on_regs[r] = static_cast<uint8_t>(n);
    return true;
}

// Settings are tried before events, so a setting written after 'at' is not found here and fails as
// an unknown event command, e.g. 'at 1m name x'.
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
bool ParseEventLine(const std::vector<std::string> &w, Event *ev, Scenario *sc, std::string *err) {
    // A first word other than 'at' makes the whole line a time-0 event with timed false.
    if (w[0] != "at") {
        return ParseEvent(w, 0, false, ev, sc, err);
    }
    // At least three words are needed, 'at', a time and a command, so 'at 2m' alone fails.
    if (w.size() < 3) {
        *err = "'at' needs a time and a command, e.g. at 2m turn";
        return false;
    }
    // Times cannot be signed: 'at -1s rest' fails here.
    if (!ParseDuration(w[1], false, &ev->t_us)) {
        *err = "bad time '" + w[1] + "' (use 90, 90s, 1.5m, 2h, 1d or 250ms)";
        return false;
    }
    return ParseEvent(w, 2, true, ev, sc, err);
}

// One line without its comment: a setting or an event.
bool ParseLine(const std::vector<std::string> &w, const std::string &body, int lineno, Scenario *sc,
               std::string *err) {
    for (const auto &s : kSettings) {
        if (w[0] == s.name) {
            return s.set(w, body, sc, err);
        }
    }
    // Only events carry their line number. They are appended in file order and sorted by time in
    // ParseScenario.
    Event ev;
    ev.line = lineno;
    if (!ParseEventLine(w, &ev, sc, err)) {
        return false;
    }
    sc->events.push_back(ev);
    return true;
}

// A scenario without a "name" line is called after its file: "my.zsc" is "my".
std::string NameFromOrigin(const std::string &origin) {
    // Cuts at the first dot of the base name: 'dir/a.b.zsc' gives 'a', and '/x/.hidden' gives the
    // empty string.
    size_t slash = origin.find_last_of('/');
    std::string base = slash == std::string::npos ? origin : origin.substr(slash + 1);
    size_t dot = base.find('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

bool ParseDuration(const std::string &text, bool allow_negative, int64_t *us) {
    if (text.empty()) {
        return false;
    }
    std::string s = text;
    double sign = 1.0;
    // A sign may appear only at the front, and only when allow_negative is set; '+5s' is refused
    // just like '-5s'.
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
    // Each part is digits and dots followed by letters: '1h30m' is 3600e6 + 1800e6 = 5400000000
    // us.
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
        // A part without digits fails, such as the '-30m' in '1h-30m', where '-' stops both scans;
        // '1..5s' fails in ParseNumber.
        if (num_end == pos || !ParseNumber(s.substr(pos, num_end - pos), &v)) {
            return false;
        }
        std::string unit = s.substr(num_end, unit_end - num_end);
        double scale = 0.0;
        // A bare number means seconds only when it is the whole text: '90' is 90 s, but '1h30'
        // fails.
        if (unit.empty()) {
            if (pos != 0 || unit_end != s.size()) {
                return false;
            }
            scale = 1e6;
        }
        // Units match whole suffixes, so 'm' and 'min' are both minutes, while 'sec' or 'M' fail
        // as unknown.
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
    // 400 days is 34560000000000 us, well inside int64_t, so the llround result fits.
    if (fabs(total) > 400.0 * 86400e6) {  // a bit over a year is plenty
        return false;
    }
    *us = static_cast<int64_t>(llround(total));
    return true;
}

// Prints H:MM:SS.mmm with unbounded hours and microseconds truncated: 5400123456 us gives
// '1:30:00.123', and -1500 us gives '-0:00:00.001'.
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

// Picks the unit by thresholds: under 120 s in seconds, under 2 h in minutes, under 2 d in hours,
// else in days. 90 s prints '90 s', 1800 s '30 min', 30 h '30 h'; %g keeps six significant digits
// and drops trailing zeros.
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

bool ParseScenario(const std::string &text, const std::string &origin, Scenario *out,
                   std::string *error) {
    // Builds into a local Scenario and copies it to *out only on success, so a failed parse leaves
    // *out as it was.
    Scenario sc;
    sc.origin = origin;
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        // '#' starts a comment anywhere on a line, so text settings such as 'about' or 'aoz-file'
        // cannot contain it.
        size_t hash = line.find('#');
        std::string body = hash == std::string::npos ? line : line.substr(0, hash);
        std::vector<std::string> w = Split(body);
        if (w.empty()) {
            continue;
        }
        std::string err;
        if (!ParseLine(w, body, lineno, &sc, &err)) {
            *error = std::to_string(lineno) + ": " + err;
            return false;
        }
    }
    // A 'name' line takes precedence; otherwise the origin's base name is used, which for
    // 'built-in' is 'built-in' itself.
    if (sc.name.empty()) {
        sc.name = NameFromOrigin(origin);
    }
    // stable_sort keeps events with equal times in file order, so two 'at 1m' lines run as
    // written.
    std::stable_sort(sc.events.begin(), sc.events.end(),
                     [](const Event &a, const Event &b) { return a.t_us < b.t_us; });
    *out = sc;
    return true;
}

bool LoadScenario(const std::string &name_or_path, Scenario *out, std::string *error) {
    // Built-in names are tried first, so a file in the working directory with a built-in's name is
    // never read.
    for (const BuiltinScenario &b : BuiltinScenarios()) {
        if (name_or_path == b.name) {
            std::string err;
            if (!ParseScenario(b.text, "built-in", out, &err)) {
                *error = "built-in scenario " + name_or_path + ":" + err;
                return false;
            }
            // The built-in's own name replaces whatever its text or NameFromOrigin gave.
            out->name = b.name;
            return true;
        }
    }
    std::ifstream f(name_or_path, std::ios::binary);
    if (!f) {
        // A word with no slash or dot looks like a mistyped built-in name, so the error points to
        // --list; otherwise the error adds the strerror text for errno.
        if (name_or_path.find('/') == std::string::npos &&
            name_or_path.find('.') == std::string::npos) {
            *error =
                "unknown scenario '" + name_or_path + "' (zcal-sim --list names the built-in ones)";
        } else {
            *error = "cannot read scenario file " + name_or_path + ": " + strerror(errno);
        }
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string err;
    // The path as given becomes the origin, which lets 'play' find recordings beside the scenario
    // file.
    if (!ParseScenario(ss.str(), name_or_path, out, &err)) {
        *error = name_or_path + ":" + err;
        return false;
    }
    return true;
}

}  // namespace sim
