// The population format and the reproducible draw of one device from it.
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

#include "device/chip.h"
#include "device/scenario.h"
#include "fleet/fleet.h"

namespace fleet {

namespace {

// Folds each byte of |s| into a 64-bit value by XOR and then multiply. ParsePopulation hashes the
// whole population text, comments included, so any edit to the file changes the hash that
// CheckOneRun compares across device lines.
uint64_t Fnv1a(const std::string &s) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : s) {
        h = (h ^ c) * 0x100000001B3ull;
    }
    return h;
}

// Accepts only text that strtod consumes entirely and whose value is finite: "1.5" and "1e3" pass,
// while "1.5x" and "inf" are refused. The empty check is needed because strtod leaves |end| at the
// start when nothing converts, and for "" that start is already the terminator, so 0 would be
// accepted.
bool Number(const std::string &s, double *v) {
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    *v = strtod(s.c_str(), &end);
    return *end == '\0' && std::isfinite(*v);
}

// One parameter a population line can set: its line key, the Population member holding its
// mixture, the range every given number must lie in, and whether drawn values are rounded to whole
// numbers.
struct Param {
    const char *key;
    std::vector<Dist> Population::*dists;
    double lo;
    double hi;
    bool integer;
};

// ParseDist checks given numbers against these bounds, while DrawDevice passes its own bounds to
// Draw for clamping, so the two sets must be kept equal.
const Param kParams[] = {
    {"bias", &Population::bias, -2.0, 2.0, false},  {"agz", &Population::agz, -16, 15, true},
    {"layout", &Population::layout, 0, 7, true},    {"field", &Population::field, -256, 255, true},
    {"noise", &Population::noise, 0.0, 0.5, false},
};

// "NN%" -> 0.NN. Returns false when |s| is not a share.
bool Share(const std::string &s, double *share) {
    // "%" alone and words without a trailing '%' are not shares; "0%" and "150%" are refused
    // below. "25%" gives 0.25, so every share lies in (0, 1].
    if (s.size() < 2 || s.back() != '%') {
        return false;
    }
    double v;
    if (!Number(s.substr(0, s.size() - 1), &v) || v <= 0.0 || v > 100.0) {
        return false;
    }
    *share = v / 100.0;
    return true;
}

// Reads the distribution that starts at word |at|, so "bias 30% uniform -0.5 0.5" with |at| 2
// gives kUniform with v {-0.5, 0.5}. Every word after the name must be a number. On failure |why|
// holds the message and |d| may be partly filled.
bool ParseDist(const Param &p, const std::vector<std::string> &w, size_t at, Dist *d,
               std::string *why) {
    if (at >= w.size()) {
        *why = std::string(p.key) +
               " needs a distribution: fixed, uniform, normal, loguniform "
               "or choice";
        return false;
    }
    // Each distribution with the count of numbers it takes (0: one or more).
    static const struct {
        const char *name;
        DistKind kind;
        size_t want;
    } kDists[] = {{"fixed", kFixed, 1},
                  {"uniform", kUniform, 2},
                  {"normal", kNormal, 2},
                  {"loguniform", kLogUniform, 2},
                  {"choice", kChoice, 0}};
    const std::string &k = w[at];
    size_t want = 0;
    bool known = false;
    // The names are distinct, so at most one entry matches even without a break.
    for (const auto &dist : kDists) {
        if (k == dist.name) {
            d->kind = dist.kind;
            want = dist.want;
            known = true;
        }
    }
    if (!known) {
        *why = "unknown distribution '" + k + "'";
        return false;
    }
    for (size_t i = at + 1; i < w.size(); i++) {
        double v;
        if (!Number(w[i], &v)) {
            *why = "'" + w[i] + "' is not a number";
            return false;
        }
        d->v.push_back(v);
    }
    // choice needs at least one number and the others exactly their count, so "fixed 1 2" and
    // "normal 0" are refused.
    if (d->kind == kChoice ? d->v.empty() : d->v.size() != want) {
        *why = k + " takes " + (want ? std::to_string(want) : std::string("at least one")) +
               (want == 1 ? " number" : " numbers");
        return false;
    }
    // A normal's mean is not range-checked and its deviation only for sign; Draw still clamps the
    // drawn value into the parameter's range. Every number of the other kinds must lie within the
    // range.
    bool bounded = d->kind != kNormal;
    for (size_t i = 0; i < d->v.size(); i++) {
        if (d->kind == kNormal && i == 1) {
            if (d->v[1] < 0.0) {
                *why = "a standard deviation can't be negative";
                return false;
            }
            continue;
        }
        if (bounded && (d->v[i] < p.lo || d->v[i] > p.hi)) {
            std::ostringstream m;
            m << p.key << " must lie in " << p.lo << ".." << p.hi;
            *why = m.str();
            return false;
        }
    }
    // Equal ends are allowed and behave like a fixed value.
    if ((d->kind == kUniform || d->kind == kLogUniform) && d->v[0] > d->v[1]) {
        *why = "the low end is above the high end";
        return false;
    }
    // Draw takes the log of both ends, so they must be positive; with v[0] <= v[1] already
    // checked, testing v[0] covers both.
    if (d->kind == kLogUniform && d->v[0] <= 0.0) {
        *why = "loguniform needs ends above 0";
        return false;
    }
    return true;
}

// Picks a mixture component by its share, draws from it, clamps to [lo, hi] and rounds when
// |integer|. The count of uniforms used varies by kind (fixed uses one, normal three), so later
// draws of the same device shift when a population changes kind.
double Draw(const std::vector<Dist> &mix, double lo, double hi, bool integer, Rng *rng) {
    // One uniform picks the component, the next ones its value, always in
    // this order, so a device's draw never depends on another device's.
    double u = rng->Uniform();
    // Starts at the last component so a sum of shares rounding just under u still picks one. With
    // shares 0.3 and 0.7 and u 0.5: acc 0.3 misses, acc 1.0 takes the second.
    const Dist *d = &mix.back();
    double acc = 0.0;
    for (const Dist &c : mix) {
        acc += c.share;
        if (u < acc) {
            d = &c;
            break;
        }
    }
    double v = 0.0;
    switch (d->kind) {
        case kFixed:
            v = d->v[0];
            break;
        case kUniform:
            // Integer uniforms include both ends; the casts truncate toward zero, so "uniform -2.5
            // 3.5" on agz draws from -2..3.
            v = integer ? rng->Int(static_cast<int>(d->v[0]), static_cast<int>(d->v[1]))
                        : rng->Uniform(d->v[0], d->v[1]);
            break;
        case kLogUniform:
            // Uniform in log space, so for 0.001..0.1 each decade is equally likely.
            v = exp(rng->Uniform(log(d->v[0]), log(d->v[1])));
            break;
        case kNormal: {
            // Box-Muller: 1 - Uniform() lies in (0, 1], so log(u1) stays finite.
            double u1 = 1.0 - rng->Uniform();
            double u2 = rng->Uniform();
            v = d->v[0] + d->v[1] * sqrt(-2.0 * log(u1)) * cos(6.283185307179586 * u2);
            break;
        }
        case kChoice:
            // Each listed number is equally likely; listing a number twice doubles its weight.
            v = d->v[static_cast<size_t>(rng->Int(0, static_cast<int>(d->v.size()) - 1))];
            break;
    }
    // Clamping comes before rounding, so an integer result always lies within [lo, hi].
    v = std::min(hi, std::max(lo, v));
    return integer ? nearbyint(v) : v;
}

// The same cumulative pick as Draw's component choice, using one uniform; the last class is the
// fallback for rounding.
const std::string &PickClass(const std::vector<ClassShare> &mix, Rng *rng) {
    double u = rng->Uniform();
    double acc = 0.0;
    for (const ClassShare &c : mix) {
        acc += c.share;
        if (u < acc) {
            return c.name;
        }
    }
    return mix.back().name;
}

// Rounds to |digits| decimals so the scenario text and the JSON line hold
// the very value the run used.
double Round(double v, double scale) {
    // With |scale| 1e4, 0.123456 becomes 0.1235, which "%.4f" then prints without change.
    return nearbyint(v * scale) / scale;
}

}  // namespace

// Formats one double with printf format |f|; snprintf cuts anything beyond 63 characters.
std::string Fmt(const char *f, double v) {
    char b[64];
    snprintf(b, sizeof b, f, v);
    return b;
}

uint64_t Rng::Next() {
    return device::SimRandom(&s);
}

double Rng::Uniform() {
    // Keeps the top 53 bits and scales them by 2^-53, giving evenly spaced values in [0, 1) that
    // never reach 1.
    return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
}

int Rng::Int(int lo, int hi) {
    // The span is computed in 64 bits so hi - lo + 1 can't overflow int; Int(0, 7) takes Next() %
    // 8, both ends included.
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1);
    return lo + static_cast<int>(Next() % span);
}

// A device's stream depends only on the seed and its index, so devices can be drawn in any order
// or in separate shards and come out the same. The fixed constant is XORed into the seed before
// mixing.
Rng DeviceRng(uint64_t seed, int index) {
    return Rng{device::SimMix(device::SimMix(seed ^ 0x7A63616C666C6565ull) +
                              static_cast<uint64_t>(index))};
}

namespace {

enum class Parsed { kNotMine, kOk, kBad };

// The text after |key| on |line|, trimmed.
std::string TextAfter(const std::string &line, const std::string &key) {
    // Callers pass w[0], and only blanks can precede the first word, so the first match is that
    // word. "about  two words \r" gives "two words".
    size_t at = line.find(key) + key.size();
    std::string rest = line.substr(line.find_first_not_of(" \t", at) == std::string::npos
                                       ? line.size()
                                       : line.find_first_not_of(" \t", at));
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) {
        rest.pop_back();
    }
    return rest;
}

// The run's settings: "name", "about", "devices", "seed", "duration".
Parsed ParseSetting(const std::vector<std::string> &w, const std::string &line, Population *pop,
                    std::string *why) {
    // Returns kNotMine for any other key with |why| left empty, so ParsePopulation hands the line
    // to ParseMixLine.
    const std::string &key = w[0];
    if (key == "name" || key == "about") {
        // "about" keeps the rest of the line, inner spacing included; "name" must be one word.
        if (key == "name" && (w.size() != 2)) {
            *why = "name takes one word";
            return Parsed::kBad;
        }
        (key == "name" ? pop->name : pop->about) = TextAfter(line, key);
        return Parsed::kOk;
    }
    if (key == "devices" || key == "seed") {
        double v;
        // devices must be 1..10,000,000 and seed 0..2^53, the range where every whole number is
        // exact in a double.
        if (w.size() != 2 || !Number(w[1], &v) || v != floor(v) || v < (key == "seed" ? 0 : 1) ||
            v > (key == "seed" ? 9007199254740992.0 : 10000000.0)) {
            *why = key + " takes a whole number" + (key == "seed" ? "" : " from 1");
            return Parsed::kBad;
        }
        if (key == "devices") {
            pop->devices = static_cast<int>(v);
        } else {
            pop->seed = static_cast<uint64_t>(v);
        }
        return Parsed::kOk;
    }
    if (key == "duration") {
        int64_t us;
        // The duration must be above zero; its text form is whatever device::ParseDuration
        // accepts.
        if (w.size() != 2 || !device::ParseDuration(w[1], false, &us) || us <= 0) {
            *why = "duration takes a time above 0, such as 3h";
            return Parsed::kBad;
        }
        pop->duration_us = us;
        return Parsed::kOk;
    }
    return Parsed::kNotMine;
}

// The named classes a population draws from, and the names each may take.
std::vector<ClassShare> *ClassMix(Population *pop, const std::string &key,
                                  const std::vector<std::string> **names) {
    // Returns null for any other key, which ParseClass reports as an unknown line.
    if (key == "temp") {
        *names = &TempProfiles();
        return &pop->temp;
    }
    if (key == "usage") {
        *names = &UsageClasses();
        return &pop->usage;
    }
    if (key == "fault") {
        *names = &FaultKinds();
        return &pop->fault;
    }
    return nullptr;
}

// "temp", "usage" or "fault" [SHARE%] NAME.
bool ParseClass(const std::vector<std::string> &w, size_t at, double share, Population *pop,
                std::string *why) {
    const std::string &key = w[0];
    const std::vector<std::string> *names = nullptr;
    std::vector<ClassShare> *mix = ClassMix(pop, key, &names);
    if (mix == nullptr) {
        *why = "unknown line '" + key + "'";
        return false;
    }
    // Exactly one name may follow the optional share.
    if (w.size() != at + 1) {
        *why = key + " takes [SHARE%] and one name";
        return false;
    }
    // An unknown name is refused with the full list of names this key allows.
    if (std::find(names->begin(), names->end(), w[at]) == names->end()) {
        std::string all;
        for (const std::string &s : *names) {
            all += (all.empty() ? "" : " ") + s;
        }
        *why = "unknown " + key + " '" + w[at] + "' (one of: " + all + ")";
        return false;
    }
    // A class given twice is refused rather than merged.
    for (const ClassShare &c : *mix) {
        if (c.name == w[at]) {
            *why = key + " '" + w[at] + "' is given twice";
            return false;
        }
    }
    mix->push_back(ClassShare{share, w[at]});
    return true;
}

// A parameter's or a class's line, with an optional share. |first|: the
// first line of its name (a parameter's default is then replaced).
bool ParseMixLine(const std::vector<std::string> &w, bool first, Population *pop,
                  std::string *why) {
    // A line without a share counts as 100%, which CheckShares accepts only when it is its name's
    // single line.
    double share = 1.0;
    bool has_share = w.size() > 1 && Share(w[1], &share);
    // Tells a malformed share such as "0%" or "x%" from a word that is simply not a share; the
    // latter is read as the distribution or class name.
    if (!has_share && w.size() > 1 && !w[1].empty() && w[1].back() == '%') {
        *why = "'" + w[1] + "' is not a share above 0% and up to 100%";
        return false;
    }
    size_t at = has_share ? 2 : 1;
    for (const Param &p : kParams) {
        if (w[0] == p.key) {
            Dist d;
            if (!ParseDist(p, w, at, &d, why)) {
                return false;
            }
            d.share = share;
            std::vector<Dist> &mix = pop->*(p.dists);
            // A name's first line clears the mixture so any preset value is dropped; its later
            // lines add components.
            if (first) {
                mix.clear();
            }
            mix.push_back(d);
            return true;
        }
    }
    // Any key that is not a parameter goes to ParseClass, which also reports unknown keys.
    return ParseClass(w, at, share, pop, why);
}

// Each name: one line without a share, or shares that add up to 100%.
// |last_line| gives each name's last line, where an error is reported.
bool CheckShares(Population *pop, const std::map<std::string, int> &last_line, std::string *error) {
    // Walks names in key order, so of several bad names the alphabetically first is reported, at
    // its last line.
    for (const auto &kv : last_line) {
        double sum = 0.0;
        size_t count = 0;
        for (const Param &p : kParams) {
            if (kv.first == p.key) {
                for (const Dist &d : pop->*(p.dists)) {
                    sum += d.share;
                    count++;
                }
            }
        }
        const std::vector<std::string> *names = nullptr;
        if (const std::vector<ClassShare> *cm = ClassMix(pop, kv.first, &names)) {
            for (const ClassShare &c : *cm) {
                sum += c.share;
                count++;
            }
        }
        std::string why;
        // Two lines of 30% and 70% pass; two lines without shares sum to 200% and fail; one line
        // of 50% gets the single-line message; one line at 100% or with no share passes.
        if (fabs(sum - 1.0) > 1e-9 && !(count == 1)) {
            why = "the shares of " + kv.first + " add up to " + Fmt("%g", sum * 100.0) +
                  "%, not 100%";
        } else if (count == 1 && fabs(sum - 1.0) > 1e-9) {
            why = "a single " + kv.first + " line takes no share, or 100%";
        }
        if (!why.empty()) {
            *error = std::to_string(kv.second) + ": " + why;
            return false;
        }
    }
    return true;
}

// What a population that does not name a parameter or class draws.
void FillDefaults(Population *pop) {
    // Runs after CheckShares, so defaults are never checked; noise defaults to 0.004, the other
    // parameters to 0.
    if (pop->bias.empty()) {
        pop->bias.push_back(Dist{1.0, kFixed, {0.0}});
    }
    for (std::vector<Dist> *m : {&pop->agz, &pop->layout, &pop->field, &pop->noise}) {
        if (m->empty()) {
            m->push_back(Dist{1.0, kFixed, {m == &pop->noise ? 0.004 : 0.0}});
        }
    }
    if (pop->temp.empty()) {
        pop->temp.push_back(ClassShare{1.0, "room"});
    }
    if (pop->usage.empty()) {
        pop->usage.push_back(ClassShare{1.0, "turned-often"});
    }
    if (pop->fault.empty()) {
        pop->fault.push_back(ClassShare{1.0, "none"});
    }
}

}  // namespace

bool ParsePopulation(const std::string &text, const std::string &origin, Population *out,
                     std::string *error) {
    // Parses into a local Population and copies it to |out| only on success, so a failed parse
    // leaves |out| untouched.
    Population pop;
    pop.origin = origin;
    pop.hash = Fnv1a(text);
    // Only lines that parsed are recorded, and each later line overwrites, so each name ends with
    // its last line number.
    std::map<std::string, int> last_line;  // parameter or class -> its last line
    std::istringstream in(text);
    std::string raw;
    int n = 0;
    while (std::getline(in, raw)) {
        // Every line counts, blank and comment lines included, so error numbers point at the text
        // as written.
        n++;
        // '#' starts a comment anywhere on a line, so no value can contain it.
        std::string line = raw.substr(0, raw.find('#'));
        std::vector<std::string> w = device::SplitWords(line);
        if (w.empty()) {
            continue;
        }
        std::string why;
        // Errors from a setting line and from a mix line both land in |why|; any non-empty |why|
        // ends the parse.
        Parsed setting = ParseSetting(w, line, &pop, &why);
        if (setting == Parsed::kNotMine) {
            if (ParseMixLine(w, last_line.count(w[0]) == 0, &pop, &why)) {
                last_line[w[0]] = n;
            }
        }
        if (!why.empty()) {
            *error = std::to_string(n) + ": " + why;
            return false;
        }
    }
    if (!CheckShares(&pop, last_line, error)) {
        return false;
    }
    FillDefaults(&pop);
    *out = pop;
    return true;
}

// Index 42 gives "device-000042.zsc"; WorstDevices and WriteOutputs use this name for both the
// command and the file.
std::string DeviceFileName(int index) {
    char b[32];
    snprintf(b, sizeof b, "device-%06d.zsc", index);
    return b;
}

// Consumes one device's stream in a fixed order: parameters, classes, face, simulation seed, then
// the temperature, usage and fault lines. Reordering or adding a draw changes every device for the
// same seed.
Device DrawDevice(const Population &pop, uint64_t seed, int index) {
    Rng rng = DeviceRng(seed, index);
    Device d;
    d.index = index;
    d.bias_g = Round(Draw(pop.bias, -2.0, 2.0, false, &rng), 1e4);
    d.agz = static_cast<int>(Draw(pop.agz, -16, 15, true, &rng));
    d.layout = static_cast<int>(Draw(pop.layout, 0, 7, true, &rng));
    d.field0 = static_cast<int>(Draw(pop.field, -256, 255, true, &rng));
    d.noise_g = Round(Draw(pop.noise, 0.0, 0.5, false, &rng), 1e5);
    d.temp = PickClass(pop.temp, &rng);
    d.usage = PickClass(pop.usage, &rng);
    d.fault = PickClass(pop.fault, &rng);
    d.face_down = rng.Uniform() < 0.5;
    // The shift leaves 52 bits, below the 2^53 limit ParseSetting puts on a seed.
    d.sim_seed = rng.Next() >> 12;  // a whole number any scenario parser takes

    // The registers: the AOZ field in 0x23 bits 7..2 and 0x24 bits 2..0, AGZ
    // in 0x25 bits 7..5 and 0x26 bits 1..0; the other bits hold a fixed
    // factory setting that the AOZ file's check compares.
    unsigned aoz = static_cast<unsigned>(d.field0) & 0x1FF;
    // Masking keeps the two's-complement low bits: field0 -256 gives 0x100, agz -3 gives 0x1D.
    unsigned agz = static_cast<unsigned>(d.agz) & 0x1F;
    unsigned r23 = static_cast<unsigned>(GsensorAozLowByte(aoz, 0x01));
    unsigned r24 = static_cast<unsigned>(GsensorAozHighByte(aoz, 0x28));
    // For agz 0x1D, low bits 101 give r25 0xA0 and high bits 11 give r26 0x03.
    unsigned r25 = (agz & 0x07) << 5;
    unsigned r26 = agz >> 3;

    std::string s;
    char b[256];
    snprintf(b, sizeof b,
             "# zcal-fleet: device %d of population %s (seed %llu): usage %s, temperature %s, "
             "fault %s\n",
             index, pop.name.c_str(), static_cast<unsigned long long>(seed), d.usage.c_str(),
             d.temp.c_str(), d.fault.c_str());
    s += b;
    snprintf(b, sizeof b, "name %s-%d\n", pop.name.c_str(), index);
    s += b;
    snprintf(b, sizeof b, "about fleet device %d: %s, %s, fault %s\n", index, d.usage.c_str(),
             d.temp.c_str(), d.fault.c_str());
    s += b;
    // A whole number of seconds is written in seconds, so 3 h gives "duration 10800s"; otherwise
    // in microseconds.
    s += "duration " + (pop.duration_us % 1000000 == 0
                            ? std::to_string(pop.duration_us / 1000000) + "s\n"
                            : std::to_string(pop.duration_us) + "us\n");
    s += "seed " + std::to_string(d.sim_seed) + "\n";
    s += "layout " + std::to_string(d.layout) + "\n";
    snprintf(b, sizeof b, "reg 0x23 0x%02X\nreg 0x24 0x%02X\nreg 0x25 0x%02X\nreg 0x26 0x%02X\n",
             r23, r24, r25, r26);
    s += b;
    s += "noise " + Fmt("%.5f", d.noise_g) + "\n";
    s += "bias " + Fmt("%.4f", d.bias_g) + "\n";
    s += d.face_down ? "face down\n" : "face up\n";
    // These append their lines to |s|, drawing from the same stream after all the fixed draws
    // above.
    TempLines(d.temp, pop.duration_us, &rng, &s);
    UsageLines(d.usage, pop.duration_us, d.face_down, &rng, &s);
    FaultLines(d.fault, pop.duration_us, &rng, &s);
    d.scenario = s;
    return d;
}

}  // namespace fleet
