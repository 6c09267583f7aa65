// Stream mixes for zcal-replay, built from integer arithmetic only: a seeded
// xorshift64* generator, integer square roots for the gravity vector and
// integer interpolation. No floating point, no libm, no <random> distribution
// whose output differs between standard libraries.
#include "streamgen.h"

#include <stdio.h>
#include <string.h>

namespace {

const int32_t kG = kStreamCountsPerG;

struct Vec {
    int32_t x;
    int32_t y;
    int32_t z;
};

struct Gen {
    uint64_t rng;
    StreamSink sink;
    void *ctx;
    int64_t rows;
    // The simulated chip: a fixed offset per axis and its noise amplitude.
    int32_t off_x;
    int32_t off_y;
    int32_t off_z;
    int32_t noise;
    // Restart requests: one for the next row, and optionally one every so often.
    int32_t restart_next;
    int32_t restart_every;
    int32_t restart_countdown;
    Vec pose;  // true gravity of the last row, in counts
};

uint64_t SplitMix64(uint64_t *s) {
    uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t Next(Gen *g) {
    uint64_t x = g->rng;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    g->rng = x;
    return x * 0x2545F4914F6CDD1Dull;
}

// Uniform integer in [lo, hi].
int32_t Uniform(Gen *g, int32_t lo, int32_t hi) {
    uint64_t span = (uint64_t)((int64_t)hi - lo + 1);
    return (int32_t)(lo + (int64_t)((Next(g) >> 16) % span));
}

int32_t Sign(Gen *g) {
    return (Next(g) >> 63) ? -1 : 1;
}

// A bell-shaped integer noise: half the sum of four uniforms in [-amp, amp]
// (standard deviation about 0.58 amp).
int32_t Noise(Gen *g, int32_t amp) {
    if (amp <= 0) {
        return 0;
    }
    int64_t sum = 0;
    for (int i = 0; i < 4; ++i) {
        sum += Uniform(g, -amp, amp);
    }
    return (int32_t)(sum / 2);
}

int64_t ISqrt(int64_t v) {
    if (v <= 0) {
        return 0;
    }
    int64_t r = 0;
    int64_t bit = (int64_t)1 << 62;
    while (bit > v) {
        bit >>= 2;
    }
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

// Gravity of 1 g with the given x and y, on the face given by |sign|.
Vec Pose(int32_t x, int32_t y, int32_t sign) {
    int64_t rest = (int64_t)kG * kG - (int64_t)x * x - (int64_t)y * y;
    return Vec{x, y, (int32_t)(sign * ISqrt(rest))};
}

// Lying nearly flat (within 0.15 g of level) on the given face.
Vec Flat(Gen *g, int32_t sign) {
    int32_t x = Uniform(g, -1470, 1470);
    int32_t y = Uniform(g, -1470, 1470);
    return Pose(x, y, sign);
}

int32_t Clamp32(int64_t v) {
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return (int32_t)v;
}

void Emit(Gen *g, Vec v, int32_t amp) {
    StreamRow row;
    row.x = Clamp32((int64_t)v.x + g->off_x + Noise(g, amp));
    row.y = Clamp32((int64_t)v.y + g->off_y + Noise(g, amp));
    row.z = Clamp32((int64_t)v.z + g->off_z + Noise(g, amp));
    // The daemon skips all-zero samples; keep every row a real sample.
    if (row.x == 0 && row.y == 0 && row.z == 0) {
        row.z = 1;
    }
    if (g->restart_every > 0 && --g->restart_countdown <= 0) {
        g->restart_next = 1;
        g->restart_countdown = Uniform(g, 1, g->restart_every);
    }
    row.restart = g->restart_next;
    g->restart_next = 0;
    g->sink(&row, g->ctx);
    g->rows++;
}

void Still(Gen *g, Vec v, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        Emit(g, v, g->noise);
    }
    g->pose = v;
}

// Draws the length in [lo, hi] itself: a call never takes two drawn
// arguments, whose order of evaluation C++ leaves open.
void StillFor(Gen *g, Vec v, int32_t lo, int32_t hi) {
    Still(g, v, Uniform(g, lo, hi));
}

int32_t Lerp(int32_t a, int32_t b, int32_t i, int32_t n) {
    return (int32_t)(a + ((int64_t)b - a) * i / n);
}

// Handling: the path from the current pose to |to| with a hard shake on top,
// far too restless for the stillness gate.
void Move(Gen *g, Vec to, int32_t n) {
    Vec from = g->pose;
    int32_t shake = Uniform(g, 3000, 7000);
    for (int32_t i = 0; i < n; ++i) {
        Vec v{Lerp(from.x, to.x, i, n) + Uniform(g, -shake, shake),
              Lerp(from.y, to.y, i, n) + Uniform(g, -shake, shake),
              Lerp(from.z, to.z, i, n) + Uniform(g, -shake, shake)};
        Emit(g, v, 0);
    }
    g->pose = to;
}

// A slow, smooth tilt at 1 g on one face: still to the engine, while the
// still points drift in Z within one stay.
void Tilt(Gen *g, Vec to, int32_t sign, int32_t lo, int32_t hi) {
    int32_t n = Uniform(g, lo, hi);
    Vec from = g->pose;
    for (int32_t i = 1; i <= n; ++i) {
        Emit(g, Pose(Lerp(from.x, to.x, i, n), Lerp(from.y, to.y, i, n), sign), g->noise);
    }
    g->pose = to;
}

void Stay(Gen *g, Vec to, int32_t lo, int32_t hi) {
    int32_t n = Uniform(g, lo, hi);
    Move(g, to, Uniform(g, 30, 90));
    Still(g, to, n);
}

// X and Y together beyond 1 g: the engine must normalise such still points.
Vec Beyond(Gen *g) {
    int32_t sx = Sign(g);
    int32_t x = sx * Uniform(g, 7000, 9000);
    int32_t sy = Sign(g);
    int32_t y = sy * Uniform(g, 7000, 9000);
    int32_t z = Uniform(g, -2000, 2000);
    return Vec{x, y, z};
}

// A Z reading of more than 1.2 g, so that turning over moves the still point
// by more than 2.4 g.
Vec Tall(Gen *g, int32_t sign) {
    int32_t x = Uniform(g, -800, 800);
    int32_t y = Uniform(g, -800, 800);
    int32_t z = sign * Uniform(g, 12300, 13500);
    return Vec{x, y, z};
}

void TurnOvers(Gen *g, int32_t turns) {
    int32_t sign = g->pose.z < 0 ? 1 : -1;
    for (int32_t t = 0; t < turns; ++t) {
        Stay(g, Flat(g, sign), 150, 400);
        sign = -sign;
    }
}

void SlowTilts(Gen *g, int32_t sign) {
    Stay(g, Flat(g, sign), 300, 300);
    for (int k = 0; k < 2; ++k) {
        int32_t sx = Sign(g);
        int32_t x = sx * Uniform(g, 6900, 8600);
        int32_t y = Uniform(g, -1500, 1500);
        Vec far = Pose(x, y, sign);
        Tilt(g, far, sign, 1200, 2000);
        StillFor(g, far, 100, 300);
        Tilt(g, Flat(g, sign), sign, 1200, 2000);
        StillFor(g, g->pose, 100, 300);
    }
}

void Jumps(Gen *g) {
    Stay(g, Tall(g, 1), 200, 400);
    Stay(g, Tall(g, -1), 200, 400);
    Stay(g, Tall(g, 1), 200, 400);
}

void Restless(Gen *g, int32_t n) {
    int32_t end = (int32_t)g->rows + n;
    while (g->rows < end) {
        switch (Uniform(g, 0, 3)) {
            case 0: {  // hard handling
                Vec to = Flat(g, Sign(g));
                Move(g, to, Uniform(g, 50, 300));
                break;
            }
            case 1: {  // a pause too short for ten still evaluations
                StillFor(g, g->pose, 15, 35);
                break;
            }
            default: {  // vibration near the stillness gate (0.02 g^2)
                int32_t amp = Uniform(g, 2200, 2600);
                int32_t len = Uniform(g, 60, 400);
                for (int32_t i = 0; i < len; ++i) {
                    Emit(g, g->pose, amp);
                }
                break;
            }
        }
    }
}

void MixFaceUp(Gen *g) {
    Still(g, Flat(g, 1), 900);
    Stay(g, Flat(g, 1), 900, 900);
    int32_t x = Uniform(g, 2000, 3000);
    int32_t y = Uniform(g, -500, 500);
    Stay(g, Pose(x, y, 1), 600, 600);
}

void MixTurnOver(Gen *g) {
    Still(g, Flat(g, 1), 300);
    TurnOvers(g, 24);
}

void MixSlowTilt(Gen *g) {
    Still(g, Flat(g, 1), 200);
    SlowTilts(g, 1);
    SlowTilts(g, -1);
}

void MixLongStill(Gen *g) {
    // A few turns first, so the history holds entries the long window can
    // extend; then stays of well over 1000 still calls on each face.
    Still(g, Flat(g, 1), 300);
    TurnOvers(g, 3);
    Stay(g, Flat(g, 1), 3300, 3700);
    Stay(g, Flat(g, -1), 2200, 2600);
    TurnOvers(g, 2);
    Stay(g, Flat(g, -1), 1100, 1300);
}

void MixNormalise(Gen *g) {
    Still(g, Flat(g, 1), 300);
    for (int k = 0; k < 4; ++k) {
        Stay(g, Beyond(g), 200, 400);
        TurnOvers(g, 2);
    }
    Stay(g, Beyond(g), 1300, 1300);
}

void MixJumps(Gen *g) {
    Still(g, Flat(g, 1), 300);
    for (int k = 0; k < 4; ++k) {
        Jumps(g);
        TurnOvers(g, 2);
    }
}

void MixMoving(Gen *g) {
    Still(g, Flat(g, 1), 100);
    Restless(g, 6000);
}

void MixRestarts(Gen *g) {
    g->restart_next = 1;
    g->restart_every = 700;
    g->restart_countdown = Uniform(g, 1, 700);
    Still(g, Flat(g, 1), 300);
    TurnOvers(g, 16);
}

void MixMixed(Gen *g) {
    Still(g, Flat(g, 1), 300);
    while (g->rows < 200000) {
        switch (Uniform(g, 0, 7)) {
            case 0:
                Stay(g, Flat(g, 1), 200, 900);
                break;
            case 1:
                TurnOvers(g, Uniform(g, 2, 6));
                break;
            case 2:
                SlowTilts(g, Sign(g));
                break;
            case 3:
                Stay(g, Flat(g, Sign(g)), 1100, 4000);
                break;
            case 4:
                Stay(g, Beyond(g), 100, 600);
                break;
            case 5:
                Jumps(g);
                break;
            case 6:
                Restless(g, Uniform(g, 200, 2000));
                break;
            default:
                g->restart_next = 1;
                StillFor(g, g->pose, 20, 200);
                break;
        }
    }
}

struct Mix {
    const char *name;
    const char *description;
    void (*run)(Gen *g);
};

const Mix kMixes[] = {
    {"face-up", "lying still face up, put down again twice", MixFaceUp},
    {"turn-over", "turned over 24 times, still on each face", MixTurnOver},
    {"slow-tilt", "slow tilts of 0.7 to 0.88 g within a stay, on both faces", MixSlowTilt},
    {"long-still", "stays of well over 1000 still calls on one face", MixLongStill},
    {"normalise", "still points whose x and y together exceed 1 g", MixNormalise},
    {"jumps", "still points more than 2.4 g apart in Z", MixJumps},
    {"moving", "handling, short pauses and vibration near the stillness gate", MixMoving},
    {"restarts", "turning over with restart requests at random rows", MixRestarts},
    {"mixed", "all of the above at random, at least 200000 rows", MixMixed},
};

const Mix *FindMix(const char *name) {
    for (const Mix &m : kMixes) {
        if (strcmp(m.name, name) == 0) {
            return &m;
        }
    }
    return nullptr;
}

void WriteRow(const StreamRow *row, void *ctx) {
    FILE *f = static_cast<FILE *>(ctx);
    if (row->restart) {
        fprintf(f, "%d,%d,%d,1\n", row->x, row->y, row->z);
    } else {
        fprintf(f, "%d,%d,%d\n", row->x, row->y, row->z);
    }
}

}  // namespace

const char *const *StreamMixNames(void) {
    static const char *names[sizeof kMixes / sizeof kMixes[0] + 1];
    for (size_t i = 0; i < sizeof kMixes / sizeof kMixes[0]; ++i) {
        names[i] = kMixes[i].name;
    }
    return names;
}

const char *StreamMixDescription(const char *mix) {
    const Mix *m = FindMix(mix);
    return m ? m->description : nullptr;
}

int64_t StreamGenerate(const char *mix, uint64_t seed, StreamSink sink, void *ctx) {
    const Mix *m = FindMix(mix);
    if (m == nullptr) {
        return -1;
    }
    Gen g;
    memset(&g, 0, sizeof g);
    // Each mix draws from its own sequence for a given seed.
    uint64_t s = seed;
    for (const char *p = m->name; *p; ++p) {
        s = s * 131u + (unsigned char)*p;
    }
    g.rng = SplitMix64(&s);
    if (g.rng == 0) {
        g.rng = 1;  // xorshift never leaves zero
    }
    g.sink = sink;
    g.ctx = ctx;
    g.off_x = Uniform(&g, -200, 200);
    g.off_y = Uniform(&g, -200, 200);
    g.off_z = Uniform(&g, -900, 900);
    g.noise = Uniform(&g, 20, 90);
    g.pose = Vec{0, 0, kG};
    m->run(&g);
    return g.rows;
}

int64_t StreamWriteCsv(const char *mix, uint64_t seed, void *file) {
    FILE *f = static_cast<FILE *>(file);
    if (FindMix(mix) == nullptr) {
        return -1;
    }
    fputs("x,y,z,restart\n", f);
    return StreamGenerate(mix, seed, WriteRow, f);
}
