// The hunt's search space: a candidate drawn from a quasi-random point, its
// continuous knobs, and the zcal-sim scenario it becomes.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "fleet/hunt.h"

namespace hunt {

namespace {

// One parameter of a segment kind: its range, whether it is a choice of
// whole numbers 0..hi (kept by the local phase), and its rounding grains.
struct SegParam {
    const char *name;  // empty: unused
    double lo;
    double hi;
    bool choice;
    std::vector<double> grains;
};

const std::vector<double> kAngleGrains = {10.0, 5.0, 1.0};
const std::vector<double> kSecondGrains = {1.0, 0.5};

// What each kind's x[0..3] means. The ranges reach past everyday use on
// purpose: a hunt is after the worst case a user could meet.
const SegParam kSegParams[kSegKinds][4] = {
    // still: lie flat on a face, turned there over a second or two
    {{"face", 0, 1, true, {}}, {"over", 0, 3, false, kSecondGrains}, {}, {}},
    // turn: turned over (pitch + 180)
    {{"over", 0.3, 5, false, kSecondGrains}, {}, {}, {}},
    // prop: leaning at an angle towards a side
    {{"angle", 0, 180, false, kAngleGrains},
     {"toward", 0, 3, true, {}},
     {"over", 0, 5, false, kSecondGrains},
     {}},
    // hold: in the hand, brought to a pitch (the model's episodes of calm,
    // handling and bursts as measured on phones)
    {{"pitch", 0, 80, false, kAngleGrains},
     {"wander", 1, 30, false, kAngleGrains},
     {"tilt", 0, 30, false, kAngleGrains},
     {"acc", 0, 0.2, false, {0.05, 0.01, 0.005}}},
    // walk: in the hand or a pocket, at a step rate and bounce
    {{"pocket", 0, 1, true, {}},
     {"step", 0.5, 2.5, false, {0.5, 0.1, 0.05}},
     {"acc", 0.05, 0.5, false, {0.1, 0.05, 0.01}},
     {"pitch", 0, 90, false, kAngleGrains}},
    // sway: slow rhythmic motion (a child rocked, a swaying train) at a base pitch
    {{"pitch", 0, 80, false, kAngleGrains},
     {"rate", 0.4, 1.6, false, {0.5, 0.1, 0.05}},
     {"angle", 0, 10, false, {5.0, 1.0}},
     {"acc", 0.05, 0.35, false, {0.1, 0.05, 0.01}}},
    // ride: in a vehicle, at a base pitch
    {{"pitch", 0, 60, false, kAngleGrains},
     {"vibration", 0, 0.1, false, {0.01, 0.005, 0.001}},
     {"turns", 0, 0.6, false, {0.1, 0.05, 0.01}},
     {}},
    // pickup: lifted, tilted, held, put back
    {{"tilt", -60, 60, false, kAngleGrains}, {"held", 1, 20, false, {5.0, 1.0}}, {}, {}},
};

const double kSegWeights[kSegKinds] = {0.22, 0.08, 0.1, 0.15, 0.15, 0.12, 0.05, 0.13};

const char *const kToward[4] = {"y", "-y", "x", "-x"};

constexpr double kMinSpanS = 5.0;
constexpr int kMaxSegments = 8;
constexpr int kMaxHaps = 3;
constexpr int kChipDims = 6;
constexpr int kTempDims = 5;
constexpr int kSegDims = 6;
constexpr int kHapDims = 3;

double Lin(double u, double lo, double hi) {
    return lo + u * (hi - lo);
}

double Log(double u, double lo, double hi) {
    return exp(log(lo) + u * (log(hi) - log(lo)));
}

int Pick(double u, int n) {
    return std::min(n - 1, static_cast<int>(u * n));
}

// Two ranges from one coordinate: |share| of it to the first.
double Split(double u, double share, double lo1, double hi1, double lo2, double hi2) {
    return u < share ? Lin(u / share, lo1, hi1) : Lin((u - share) / (1.0 - share), lo2, hi2);
}

std::string Num(double v, int decimals) {
    char b[64];
    snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s = b;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') {
            s.pop_back();
        }
        if (s.back() == '.') {
            s.pop_back();
        }
    }
    return s == "-0" ? "0" : s;
}

// Whole seconds, as minutes or hours when they divide evenly.
std::string Span(double s) {
    long long v = llround(s);
    if (v >= 3600 && v % 3600 == 0) {
        return std::to_string(v / 3600) + "h";
    }
    if (v >= 60 && v % 60 == 0) {
        return std::to_string(v / 60) + "m";
    }
    return std::to_string(v) + "s";
}

std::string At(double t) {
    return "at " + Span(t) + " ";
}

// The device's pose as the scenario leaves it: gravity in the device frame.
struct Pose {
    double pitch = 0.0;
    double roll = 0.0;
    bool Same(double p, double r) const {
        auto g = [](double pd, double rd, double out[3]) {
            double pr = pd * M_PI / 180.0;
            double rr = rd * M_PI / 180.0;
            out[0] = cos(pr) * sin(rr);
            out[1] = sin(pr);
            out[2] = cos(pr) * cos(rr);
        };
        double a[3];
        double b[3];
        g(pitch, roll, a);
        g(p, r, b);
        return fabs(a[0] - b[0]) + fabs(a[1] - b[1]) + fabs(a[2] - b[2]) < 1e-6;
    }
};

}  // namespace

bool FlattenSegment(Segment *s) {
    for (int j = 0; j < 4; j++) {
        const char *name = kSegParams[s->kind][j].name;
        if (name != nullptr && strcmp(name, "pitch") == 0) {
            s->x[j] = 0.0;
            return true;
        }
    }
    return false;
}

int SpaceDims() {
    return kChipDims + kTempDims + 1 + kMaxSegments * kSegDims + 1 + kMaxHaps * kHapDims;
}

double DurationS(const Candidate &c) {
    double t = 0.0;
    for (const Segment &s : c.segs) {
        t += s.span_s;
    }
    return std::min(c.max_s, std::max(60.0, t));
}

Candidate Decode(const double *u, double max_s, uint64_t sim_seed) {
    Candidate c;
    c.sim_seed = sim_seed;
    c.max_s = max_s;
    const double *p = u;
    c.bias_g = Lin(p[0], -0.6, 0.6);
    c.agz = -16 + Pick(p[1], 32);
    c.layout = Pick(p[2], 8);
    c.field0 = static_cast<int>(nearbyint(Split(p[3], 0.7, -32, 32, -256, 255)));
    c.chip_noise = p[4] < 0.5;
    c.noise_g = Log(p[5], 0.0005, 0.01);
    p += kChipDims;
    c.temp0_c = Split(p[0], 0.8, 5, 45, -20, 70);
    c.temp_ramp = p[1] < 0.4;
    c.temp1_c = Split(p[2], 0.8, 5, 45, -20, 70);
    double temp_at_u = p[3];
    c.temp_over_s = Log(p[4], 60, 1800);
    p += kTempDims;
    int nseg = 1 + Pick(p[0], kMaxSegments);
    p += 1;
    double t = 0.0;
    for (int i = 0; i < kMaxSegments; i++, p += kSegDims) {
        if (i >= nseg || t >= max_s) {
            continue;
        }
        Segment s;
        double acc = 0.0;
        int k = kSegKinds - 1;
        for (int j = 0; j < kSegKinds; j++) {
            acc += kSegWeights[j];
            if (p[0] < acc) {
                k = j;
                break;
            }
        }
        s.kind = static_cast<SegKind>(k);
        // Up to a quarter of an hour, or of the scenario's length for long ones.
        s.span_s = std::min(Log(p[1], 10, std::max(900.0, max_s / 4.0)), max_s - t);
        for (int j = 0; j < 4; j++) {
            const SegParam &sp = kSegParams[k][j];
            if (sp.name == nullptr) {
                continue;
            }
            s.x[j] = sp.choice ? Pick(p[2 + j], static_cast<int>(sp.hi) + 1)
                               : Lin(p[2 + j], sp.lo, sp.hi);
        }
        t += s.span_s;
        c.segs.push_back(s);
    }
    double dur = DurationS(c);
    c.temp_at_s = temp_at_u * dur;
    int nhap = p[0] < 0.5 ? 0 : 1 + Pick((p[0] - 0.5) * 2.0, kMaxHaps);
    p += 1;
    for (int i = 0; i < kMaxHaps; i++, p += kHapDims) {
        if (i >= nhap) {
            continue;
        }
        Happening h;
        h.kind = static_cast<HapKind>(Pick(p[0], kHapKinds));
        h.t_s = Lin(p[1], 1.0, dur);
        h.span_s = Log(p[2], 5, 1200);
        c.haps.push_back(h);
    }
    return c;
}

std::vector<Knob> Knobs(Candidate *c) {
    std::vector<Knob> k;
    double dur = DurationS(*c);
    k.push_back({&c->bias_g, -0.9, 0.9, {0.1, 0.05, 0.01}});
    k.push_back({&c->noise_g, 0.0002, 0.02, {0.005, 0.001}});
    k.push_back({&c->temp0_c, -20, 70, {5.0, 1.0}});
    if (c->temp_ramp) {
        k.push_back({&c->temp1_c, -20, 70, {5.0, 1.0}});
        k.push_back({&c->temp_at_s, 0, dur, {60.0, 10.0, 1.0}});
        k.push_back({&c->temp_over_s, 10, 3600, {60.0, 10.0, 1.0}});
    }
    for (Segment &s : c->segs) {
        k.push_back({&s.span_s, kMinSpanS, std::max(kMinSpanS, dur), {60.0, 10.0, 1.0}});
        for (int j = 0; j < 4; j++) {
            const SegParam &sp = kSegParams[s.kind][j];
            if (sp.name != nullptr && !sp.choice) {
                k.push_back({&s.x[j], sp.lo, sp.hi, sp.grains});
            }
        }
    }
    for (Happening &h : c->haps) {
        k.push_back({&h.t_s, 1.0, dur, {60.0, 10.0, 1.0}});
        if (h.kind != kReboot && h.kind != kRestart) {
            k.push_back({&h.span_s, 1.0, 3600, {60.0, 10.0, 1.0}});
        }
    }
    return k;
}

std::string Render(const Candidate &c, const std::string &name) {
    std::string s = "# zcal-fleet hunt: " + name + "\nname " + name + "\n";
    const double dur = DurationS(c);
    s += "duration " + Span(dur) + "\n";
    s += "seed " + std::to_string(c.sim_seed) + "\n";
    if (c.layout != 0) {
        s += "layout " + std::to_string(c.layout) + "\n";
    }
    // The registers as a factory leaves them: the AOZ field in 0x23 bits 7..2
    // and 0x24 bits 2..0, AGZ in 0x25 bits 7..5 and 0x26 bits 1..0.
    char b[160];
    if (c.field0 != 0) {
        unsigned aoz = static_cast<unsigned>(c.field0) & 0x1FF;
        snprintf(b, sizeof b, "reg 0x23 0x%02X\nreg 0x24 0x%02X\n", (aoz & 0x3F) << 2, aoz >> 6);
        s += b;
    }
    if (c.agz != 0) {
        unsigned agz = static_cast<unsigned>(c.agz) & 0x1F;
        snprintf(b, sizeof b, "reg 0x25 0x%02X\nreg 0x26 0x%02X\n", (agz & 0x07) << 5, agz >> 3);
        s += b;
    }
    if (Num(c.bias_g, 3) != "0") {
        s += "bias " + Num(c.bias_g, 3) + "\n";
    }
    if (c.chip_noise) {
        std::string xy = Num(c.noise_g / 2.0, 5);
        s += "noise chip levels " + xy + " " + xy + " " + Num(c.noise_g, 5) + "\n";
    } else if (Num(c.noise_g, 5) != "0") {
        s += "noise " + Num(c.noise_g, 5) + "\n";
    }
    if (Num(c.temp0_c, 1) != "25") {
        s += "temp " + Num(c.temp0_c, 1) + "\n";
    }
    if (c.temp_ramp && c.temp_at_s < dur) {
        s += At(c.temp_at_s) + "temp " + Num(c.temp1_c, 1) + " over " + Span(c.temp_over_s) + "\n";
    }
    Pose pose;
    double t = 0.0;
    auto line = [&](double at, const std::string &text) {
        s += (llround(at) > 0 ? At(at) : std::string()) + text + "\n";
    };
    auto over = [](double sec) {
        std::string v = Num(sec, 1);
        return v == "0" ? std::string() : " over " + v + "s";
    };
    auto base = [&](double pitch) {
        std::string p = Num(pitch, 1);
        double pv = atof(p.c_str());
        if (!pose.Same(pv, 0.0)) {
            line(t, "pose " + p + " 0 over 1s");
            pose = Pose{pv, 0.0};
        }
    };
    for (const Segment &g : c.segs) {
        if (llround(t) >= llround(dur)) {
            break;
        }
        const double *x = g.x;
        std::string span = Span(g.span_s);
        switch (g.kind) {
            case kStill: {
                double pitch = x[0] >= 0.5 ? 180.0 : 0.0;
                if (!pose.Same(pitch, 0.0)) {
                    line(t, std::string("face ") + (x[0] >= 0.5 ? "down" : "up") + over(x[1]));
                    pose = Pose{pitch, 0.0};
                }
                break;
            }
            case kTurn:
                line(t, "turn" + over(std::max(x[0], 0.1)));
                pose.pitch += 180.0;
                break;
            case kProp: {
                int side = static_cast<int>(x[1]);
                std::string a = Num(x[0], 1);
                double av = atof(a.c_str());
                double sign = side % 2 ? -1.0 : 1.0;
                Pose to = side < 2 ? Pose{sign * av, 0.0} : Pose{0.0, sign * av};
                if (!pose.Same(to.pitch, to.roll)) {
                    line(t, "prop " + a + (side ? std::string(" toward ") + kToward[side] : "") +
                                over(x[2]));
                    pose = to;
                }
                break;
            }
            case kHold: {
                // The model brings the device to its pose itself.
                const std::string p = Num(x[0], 1);
                line(t, "hold " + Num(x[1], 1) + " tilt " + Num(x[2], 1) + " acc " + Num(x[3], 3) +
                            " pose " + p + " 0 for " + span);
                pose = Pose{atof(p.c_str()), 0.0};
                break;
            }
            case kWalk:
                base(x[3]);
                line(t, std::string("walk in ") + (x[0] >= 0.5 ? "pocket" : "hand") + " step " +
                            Num(x[1], 2) + " acc " + Num(x[2], 3) + " for " + span);
                break;
            case kSway:
                base(x[0]);
                line(t, "sway rate " + Num(x[1], 2) + " angle " + Num(x[2], 1) + " acc " +
                            Num(x[3], 3) + " for " + span);
                break;
            case kRide:
                base(x[0]);
                line(t,
                     "ride vibration " + Num(x[1], 3) + " turns " + Num(x[2], 3) + " for " + span);
                break;
            case kPickUp:
                line(t, "pickup for " + Span(std::min(x[1], g.span_s)) + " tilt " + Num(x[0], 1));
                break;
            case kSegKinds:
                break;
        }
        t += g.span_s;
    }
    static const char *const kFault[kHapKinds] = {"",
                                                  "",
                                                  "fault raw -5",
                                                  "fault temp -5",
                                                  "fault writereg:0x23 -5",
                                                  "fault writereg:0x24 -5",
                                                  "fault readreg -5",
                                                  "fault layout -5",
                                                  "fault setdata -5",
                                                  "",
                                                  ""};
    for (const Happening &h : c.haps) {
        double at = std::max(1.0, h.t_s);
        if (llround(at) >= llround(dur)) {
            continue;
        }
        switch (h.kind) {
            case kReboot:
                line(at, "reboot");
                break;
            case kRestart:
                line(at, "restart");
                break;
            case kDataReadOnly:
            case kDataMissing:
                line(at, kDataReadOnly == h.kind ? "datadir readonly" : "datadir missing");
                if (llround(at + h.span_s) < llround(dur)) {
                    line(at + h.span_s, "datadir ok");
                }
                break;
            default:
                line(at, std::string(kFault[h.kind]) + " for " + Span(h.span_s));
                break;
        }
    }
    return s;
}

void HaltonPoint(uint64_t seed, uint64_t index, int dims, double *u) {
    // Each coordinate runs the radical inverse of the index in its own prime
    // base, each digit through a permutation drawn from the seed (scrambling
    // breaks up the lines that plain Halton draws in high bases). The index
    // is offset so that no coordinate starts at 0.
    static const int kPrimes[] = {
        2,   3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,
        67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151,
        157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251,
        257, 263, 269, 271, 277, 281, 283, 293, 307, 311, 313, 317, 331, 337, 347, 349, 353, 359,
        367, 373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433, 439, 443, 449, 457, 461, 463};
    const uint64_t n0 = index + 1;
    for (int d = 0; d < dims; d++) {
        const uint64_t base =
            static_cast<uint64_t>(kPrimes[d % (sizeof kPrimes / sizeof *kPrimes)]);
        double scale = 1.0 / static_cast<double>(base);
        double v = 0.0;
        uint64_t n = n0;
        for (int digit = 0; digit < 24 && scale > 1e-17; digit++) {
            // A digit's permutation: a keyed shuffle of 0..base-1 by a hash of
            // (seed, dimension, digit position), applied as an affine map
            // a*x + b mod base with a != 0, which is a permutation for a prime base.
            uint64_t h = seed * 0x9E3779B97F4A7C15ull +
                         static_cast<uint64_t>(d) * 0xBF58476D1CE4E5B9ull +
                         static_cast<uint64_t>(digit) * 0x94D049BB133111EBull;
            h ^= h >> 31;
            h *= 0xD6E8FEB86659FD93ull;
            h ^= h >> 32;
            const uint64_t a = 1 + h % (base - 1);
            const uint64_t b = (h >> 20) % base;
            const uint64_t dg = n % base;
            v += static_cast<double>((a * dg + b) % base) * scale;
            n /= base;
            scale /= static_cast<double>(base);
        }
        u[d] = std::min(v, 0.9999999999);
    }
}

}  // namespace hunt
