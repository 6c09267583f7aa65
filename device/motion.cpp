#include "device/motion.h"

#include <math.h>

#include <algorithm>

#include "device/fast_math.h"
#include "device/recording.h"

namespace device {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr int64_t kFadeUs = 500000;      // a model fades in and out over this
constexpr int64_t kPickMoveUs = 800000;  // lifting the device, and putting it down
constexpr int64_t kLandingUs = 100000;   // the jolt of setting it down
constexpr double kPickLiftG = 0.25;
constexpr double kLandingG = 0.6;
constexpr double kPickHandDeg = 4.0;  // a hand-held wander, a little calmer than "hold"
constexpr int64_t kLiftUs = 1000000;  // a held device is brought to its pose
// The hand's bob with each step of a walk: its pitch amplitude, and where it
// lies in the step (radians after the bounce's own phase). With it the window
// variances spread as a real walk's do: the bob and the bounce add in some
// windows and cancel in others.
constexpr double kWalkBobDeg = 3.0;
constexpr double kWalkBobPhase = 3.9;
const double kWalkBobSin = sin(kWalkBobPhase);
const double kWalkBobCos = cos(kWalkBobPhase);

// What a model does when its command leaves it out (sim/README.md gives the
// reasons).
constexpr double kHoldWanderDeg = 15.0;
constexpr double kHoldTiltDeg = 10.0;
constexpr double kHoldAccG = 0.08;
constexpr double kHoldBandLoHz = 0.4;
constexpr double kHoldBandHiHz = 3.0;
constexpr double kHoldAccLoHz = 0.3;
constexpr double kHoldAccHiHz = 0.48;
constexpr double kHoldPauseShare = 0.3;
constexpr double kHoldBurstShare = 0.15;
constexpr double kHoldPitchDeg = 35.0;  // reading the screen
constexpr double kWalkStepHz = 1.8;
constexpr double kWalkHandG = 0.29;
constexpr double kWalkPocketG = 0.35;
constexpr double kSwayRateHz = 1.0;
constexpr double kSwayAngleDeg = 5.0;
constexpr double kSwayAccG = 0.2;
constexpr double kRideVibrationG = 0.015;
constexpr double kRideTurnsG = 0.2;
constexpr double kPickUpTiltDeg = 30.0;
constexpr int64_t kPickUpHeldUs = 4000000;

double Uniform(Motion *m) {
    return static_cast<double>(SimRandom(&m->rng) >> 11) * (1.0 / 9007199254740992.0);
}

double Uniform(Motion *m, double lo, double hi) {
    return lo + (hi - lo) * Uniform(m);
}

// The next signal of |w|: |n| sinusoids, one in each of |n| equal slices of
// the band on a log scale.
template <int kSignals>
void AddWander(Motion *m, Wanders<kSignals> *w, int n, double lo_hz, double hi_hz, double rms) {
    const int i = w->signals++;
    for (int k = 0; k < n; k++) {
        w->freq_hz[i][k] = lo_hz * pow(hi_hz / lo_hz, (k + Uniform(m)) / n);
        w->phase[i][k] = 2.0 * kPi * Uniform(m);
    }
    w->count[i] = n;
    w->amp[i] = rms * sqrt(2.0 / n);
}

// A hand: slow rotation below the band (from a tenth of its low edge), and
// over the band a wander of the angles and of linear acceleration; the
// horizontal acceleration is half the vertical.
HandModel MakeHand(Motion *m, double wander_deg, double tilt_deg, double lo_hz, double hi_hz,
                   double acc_g, double acc_lo_hz, double acc_hi_hz) {
    HandModel h;
    for (int i = 0; i < 2; i++) {
        AddWander(m, &h.w, 4, lo_hz / 10.0, lo_hz, tilt_deg);
    }
    for (int i = 0; i < 2; i++) {
        AddWander(m, &h.w, 6, lo_hz, hi_hz, wander_deg);
    }
    for (int i = 0; i < 3; i++) {
        AddWander(m, &h.w, 6, acc_lo_hz, acc_hi_hz, i == 0 ? acc_g : acc_g / 2.0);
    }
    return h;
}

bool SpanActive(const ModelSpan &s, int64_t t) {
    return s.on && t >= s.t0 && t < s.t1;
}

// 0 outside the span, rising to 1 and falling back over kFadeUs at its ends.
double Envelope(const ModelSpan &s, int64_t t) {
    if (!SpanActive(s, t)) {
        return 0.0;
    }
    double in = static_cast<double>(t - s.t0) / kFadeUs;
    double out = s.t1 == kUntilRest ? 1.0 : static_cast<double>(s.t1 - t) / kFadeUs;
    return std::min(1.0, std::min(in, out));
}

void StartSpan(Motion *m, ModelSpan *s, int64_t now, int64_t span_us) {
    s->on = true;
    s->t0 = now;
    s->t1 = span_us > 0 ? now + span_us : kUntilRest;
    if (span_us > 0) {
        m->quiet_from = std::max(m->quiet_from, s->t1);
    }
    m->models_used = true;
}

// What the models add at |t|: pitch and roll in degrees, and linear
// acceleration along the vertical and the two horizontal axes, g.
struct Offsets {
    double dp = 0.0;
    double dr = 0.0;
    double acc[3] = {0.0, 0.0, 0.0};
};

// The hand's tilt at |e| and its wobble and linear acceleration at |g|.
void AddHand(HandModel &h, int64_t t, double e, double g, Offsets *o) {
    const double *v = h.w.At(t);
    o->dp += e * v[HandModel::kTiltPitch] + g * v[HandModel::kWobblePitch];
    o->dr += e * v[HandModel::kTiltRoll] + g * v[HandModel::kWobbleRoll];
    for (int i = 0; i < 3; i++) {
        o->acc[i] += g * v[HandModel::kAccUp + i];
    }
}

// Episode kinds of a hand's rhythm, their gain and their length (uniform
// between the two, seconds). A pause is 0.15 of ordinary handling: a phone
// held up to be read, its slow drift and little else.
enum { kPause, kSteady, kBurst };
constexpr double kGain[3] = {0.15, 1.0, 1.3};
constexpr double kLo[3] = {1.5, 0.5, 0.5};
constexpr double kHi[3] = {6.0, 4.0, 2.0};
constexpr double kRampUs = 400000.0;  // from one episode's gain to the next

// The hand's gain at |t|: the episodes are drawn as time reaches them, the
// kind of each with odds that give the pause and burst shares of the time.
double RhythmGain(Motion *m, HandRhythm *r, int64_t t) {
    if (r->pause_share <= 0.0 && r->burst_share <= 0.0) {
        return 1.0;
    }
    while (t >= r->t1) {
        const double share[3] = {r->pause_share, 1.0 - r->pause_share - r->burst_share,
                                 r->burst_share};
        double odds[3], total = 0.0;
        for (int k = 0; k < 3; k++) {
            odds[k] = share[k] / (kLo[k] + kHi[k]);
            total += odds[k];
        }
        double u = Uniform(m) * total;
        int kind = u < odds[0] ? kPause : u < odds[0] + odds[1] ? kSteady : kBurst;
        r->gain_from = r->gain;  // reached: every episode outlasts the ramp
        r->gain = kGain[kind];
        r->t0 = r->t1;
        r->t1 = r->t0 + static_cast<int64_t>(Uniform(m, kLo[kind], kHi[kind]) * 1e6);
    }
    double f = std::min(1.0, static_cast<double>(t - r->t0) / kRampUs);
    if (f < 1.0) {
        double s, c;
        FastSinCos(kPi * f, &s, &c);
        f = 0.5 - 0.5 * c;
    }
    return r->gain_from + (r->gain - r->gain_from) * f;
}

// A hand holding the device: its slow rotation, and its wander and linear
// acceleration scaled by the rhythm's gain.
void AddHold(Motion *m, int64_t t, Offsets *o) {
    HoldModel &h = m->hold;
    double e = Envelope(h.span, t);
    if (e <= 0.0) {
        return;
    }
    AddHand(h.hand, t, e, e * RhythmGain(m, &h.rhythm, t), o);
}

// The rhythm's phase at |t| (radians), and through |half| the sine and
// cosine of half of it: with the phases' own sines and cosines, every part
// of the rhythm is a product of these.
double RhythmPhase(Rhythmic &r, int64_t t) {
    return 2.0 * kPi * r.rate_hz * static_cast<double>(t - r.span.t0) / 1e6 +
           r.pace.At(t)[Rhythmic::kJitter];
}

struct HalfAngle {
    double s, c;    // of half the phase
    double s1, c1;  // of the phase
    // sin(phase * k / 2 + phase[i]), k = 1 or 2.
    double HalfPlus(const Rhythmic &r, int i) const {
        return s * r.phase_cos[i] + c * r.phase_sin[i];
    }
    double Plus(const Rhythmic &r, int i) const {
        return s1 * r.phase_cos[i] + c1 * r.phase_sin[i];
    }
};

HalfAngle Halves(double phi) {
    HalfAngle h;
    FastSinCos(phi / 2.0, &h.s, &h.c);
    h.s1 = 2.0 * h.s * h.c;
    h.c1 = h.c * h.c - h.s * h.s;
    return h;
}

// A rhythm at a moment: its envelope, this step's strength and the phase's
// sines and cosines, once, twice and half.
struct Beat {
    double e, v;
    HalfAngle h;
    double s2, c2;  // of twice the phase
};

// False while the rhythm is silent (nothing to add).
bool BeatAt(Rhythmic &r, int64_t t, Beat *b) {
    b->e = Envelope(r.span, t);
    if (b->e <= 0.0) {
        return false;
    }
    b->h = Halves(RhythmPhase(r, t));
    b->v = b->e * std::max(0.0, 1.0 + r.pace.value[Rhythmic::kVigour]);
    b->s2 = 2.0 * b->h.s1 * b->h.c1;
    b->c2 = b->h.c1 * b->h.c1 - b->h.s1 * b->h.s1;
    return true;
}

// A gait: the vertical bounce of each step with two harmonics, a forward
// surge at the step rate and a sideways sway at half of it (one stride), each
// step a little stronger or weaker than the last; in the hand the hand bobs
// with the steps, in a pocket the thigh's swing tilts the device once per
// stride.
void AddWalk(WalkModel &w, const Beat &b, int64_t t, Offsets *o) {
    Rhythmic &r = w.r;
    const HalfAngle &h = b.h;
    const double e = b.e, v = b.v, s2 = b.s2, c2 = b.c2;
    double a = v * r.acc_g;
    const double s3 = h.s1 * (3.0 - 4.0 * h.s1 * h.s1);
    o->acc[0] += a * (h.s1 + 0.45 * s2 + 0.2 * s3);
    o->acc[1] += a * (0.5 * h.c1 + 0.2 * (s2 * r.phase_cos[0] + c2 * r.phase_sin[0]));
    o->acc[2] += e * r.acc_g * 0.35 * h.HalfPlus(r, 1);
    if (w.pocket) {
        o->dp += e * 15.0 * h.HalfPlus(r, 2);
        o->dr += e * 5.0 * h.HalfPlus(r, 3);
    } else {
        o->dp += v * kWalkBobDeg * (h.s1 * kWalkBobCos + h.c1 * kWalkBobSin);
        o->dr += v * kWalkBobDeg * 0.5 * h.HalfPlus(r, 4);
        AddHand(r.hand, t, e, e, o);
    }
}

// Slow rhythmic motion: the bounce (with a second harmonic) at the rate, the
// sideways rocking and its acceleration at half of it, and a calm hand.
void AddSway(SwayModel &w, const Beat &b, int64_t t, Offsets *o) {
    Rhythmic &r = w.r;
    const double side = b.h.HalfPlus(r, 1);  // the rocking, half the rate
    o->acc[0] += b.v * r.acc_g * (b.h.s1 + 0.3 * (b.s2 * r.phase_cos[0] + b.c2 * r.phase_sin[0]));
    o->acc[2] += b.v * r.acc_g * 0.5 * side;
    o->dr -= b.v * w.angle_deg * side;
    o->dp += b.v * w.angle_deg * 0.5 * b.h.Plus(r, 2);
    AddHand(r.hand, t, b.e, b.e, o);
}

// Engine and road vibration, the road's slope, and now and then a turn
// (sideways) or a braking or speeding up (forward), each a smooth bump of
// 3 to 8 s, 10 to 40 s apart.
void AddRide(Motion *m, int64_t t, Offsets *o) {
    RideModel &r = m->ride;
    double e = Envelope(r.span, t);
    if (e <= 0.0) {
        return;
    }
    const double *v = r.w.At(t);
    for (int i = 0; i < 3; i++) {
        o->acc[i] += e * v[RideModel::kVibUp + i];
    }
    o->dp += e * v[RideModel::kGrade];
    while (t >= r.next_us) {
        r.man_t0 = r.next_us;
        r.man_t1 = r.man_t0 + static_cast<int64_t>(Uniform(m, 3.0, 8.0) * 1e6);
        double peak = Uniform(m, 0.3, 1.0) * r.turns_g * (Uniform(m) < 0.5 ? -1.0 : 1.0);
        bool turn = Uniform(m) < 0.6;
        r.man_lat = turn ? peak : 0.0;
        r.man_fwd = turn ? 0.0 : peak;
        r.next_us = r.man_t1 + static_cast<int64_t>(Uniform(m, 10.0, 40.0) * 1e6);
    }
    if (t >= r.man_t0 && t < r.man_t1) {
        double s =
            sin(kPi * static_cast<double>(t - r.man_t0) / static_cast<double>(r.man_t1 - r.man_t0));
        double prof = e * s * s;
        o->acc[1] += prof * (r.man_fwd * cos(r.yaw) - r.man_lat * sin(r.yaw));
        o->acc[2] += prof * (r.man_fwd * sin(r.yaw) + r.man_lat * cos(r.yaw));
    }
}

// Lifted while tilting towards the user, held, lowered back and set down.
void AddPickUp(Motion *m, int64_t t, Offsets *o) {
    PickUpModel &p = m->pickup;
    if (!SpanActive(p.span, t)) {
        return;
    }
    if (!p.going_down && t >= p.down_us) {
        p.going_down = true;
        m->pitch.Go(p.base_pitch, p.down_us, kPickMoveUs);
    }
    int64_t lift_end = p.span.t0 + kPickMoveUs;
    int64_t land = p.down_us + kPickMoveUs;
    if (t < lift_end) {
        o->acc[0] += kPickLiftG * sin(2.0 * kPi * static_cast<double>(t - p.span.t0) / kPickMoveUs);
    } else if (t < p.down_us) {
        ModelSpan held{true, lift_end, p.down_us};
        const double e = Envelope(held, t);
        if (e > 0.0) {
            AddHand(p.hand, t, e, e, o);
        }
    } else if (t < land) {
        o->acc[0] -= kPickLiftG * sin(2.0 * kPi * static_cast<double>(t - p.down_us) / kPickMoveUs);
    } else {
        o->acc[0] += kLandingG * (1.0 - static_cast<double>(t - land) / kLandingUs);
    }
}

void UpdateGravity(Motion *m, int64_t t, ChipPhysics *phys) {
    if (!m->gravity_dirty && t >= m->pitch.t1 && t >= m->roll.t1) {
        return;
    }
    double p = m->pitch.At(t) * kPi / 180.0;
    double r = m->roll.At(t) * kPi / 180.0;
    phys->gravity[0] = cos(p) * sin(r);
    phys->gravity[1] = sin(p);
    phys->gravity[2] = cos(p) * cos(r);
    m->gravity_dirty = t < m->pitch.t1 || t < m->roll.t1;
}

// Gravity and linear acceleration with the models' offsets: the vertical and
// horizontal directions follow the device's pitch and roll.
void UpdateModels(Motion *m, int64_t t, ChipPhysics *phys) {
    Offsets o;
    AddHold(m, t, &o);
    Beat b;
    if (BeatAt(m->walk.r, t, &b)) {
        AddWalk(m->walk, b, t, &o);
    }
    if (BeatAt(m->sway.r, t, &b)) {
        AddSway(m->sway, b, t, &o);
    }
    AddRide(m, t, &o);
    AddPickUp(m, t, &o);
    double sp, cp, sr, cr;
    FastSinCos((m->pitch.At(t) + o.dp) * kDeg, &sp, &cp);
    FastSinCos((m->roll.At(t) + o.dr) * kDeg, &sr, &cr);
    const double up[3] = {cp * sr, sp, cp * cr};
    const double h1[3] = {-sp * sr, cp, -sp * cr};
    const double h2[3] = {cr, 0.0, -sr};
    for (int i = 0; i < 3; i++) {
        phys->gravity[i] = up[i];
        phys->linear[i] = o.acc[0] * up[i] + o.acc[1] * h1[i] + o.acc[2] * h2[i];
    }
    m->gravity_dirty = true;  // the plain pose is computed afresh once the models end
}

// The recording stops. When it ran out, the device keeps its last recorded
// acceleration as recorded (a board that read 0.77 g goes on reading it);
// when an event stops it, that event moves the device on from the pose it
// was in.
void EndPlayback(Motion *m, int64_t t, bool ran_out) {
    Playback &pb = m->play;
    double v[3];
    RecordingAt(*pb.rec, t - pb.t0, v);
    double norm = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double s = norm > 0.0 ? std::max(-1.0, std::min(1.0, v[1] / norm)) : 0.0;
    m->pitch.Set(asin(s) / kDeg);
    m->roll.Set(atan2(v[0], v[2]) / kDeg);
    m->gravity_dirty = true;
    m->held_recording = ran_out;
    for (int i = 0; i < 3; i++) {
        m->held[i] = v[i];
    }
    pb.playing = false;
    m->quiet_from = std::max(m->quiet_from, t);
}

// A new pose or model ends a recording where it is, and what the device
// does from then on is the models' (at 1 g), not the recording's.
void EndPlaybackIfAny(Motion *m, int64_t now) {
    if (m->play.playing) {
        EndPlayback(m, now, false);
    }
    m->held_recording = false;
    m->rest_reference = nullptr;
}

// Kept for the moment it was asked at: a cycle asks three times.
bool ModelsActive(const Motion &m, int64_t t) {
    if (t != m.active_at) {
        m.active_at = t;
        m.active = SpanActive(m.hold.span, t) || SpanActive(m.walk.r.span, t) ||
                   SpanActive(m.sway.r.span, t) || SpanActive(m.ride.span, t) ||
                   SpanActive(m.pickup.span, t);
    }
    return m.active;
}

// "rest" ends the models that run until it.
void StopModels(Motion *m, int64_t now) {
    bool any = false;
    for (ModelSpan *s : {&m->hold.span, &m->walk.r.span, &m->sway.r.span, &m->ride.span}) {
        if (SpanActive(*s, now)) {
            s->t1 = now;
            any = true;
        }
    }
    if (any) {
        m->quiet_from = std::max(m->quiet_from, now);
    }
}

// Held in the hand: lifted to its pose over a second (unless it stays in the
// pose it is in), with the hand's rhythm from the first episode on.
void Apply(Motion *m, const ev::Hold &e, int64_t now) {
    EndPlaybackIfAny(m, now);
    HoldModel &h = m->hold;
    StartSpan(m, &h.span, now, e.for_us);
    h.hand = MakeHand(m, e.wander_deg.value_or(kHoldWanderDeg), e.tilt_deg.value_or(kHoldTiltDeg),
                      e.band_lo_hz.value_or(kHoldBandLoHz), e.band_hi_hz.value_or(kHoldBandHiHz),
                      e.acc_g.value_or(kHoldAccG), e.acc_lo_hz.value_or(kHoldAccLoHz),
                      e.acc_hi_hz.value_or(kHoldAccHiHz));
    h.rhythm = HandRhythm();
    h.rhythm.pause_share = e.pause_share.value_or(kHoldPauseShare);
    h.rhythm.burst_share = e.burst_share.value_or(kHoldBurstShare);
    h.rhythm.t0 = h.rhythm.t1 = now;
    if (!e.here) {
        m->pitch.Go(e.pitch_deg.value_or(kHoldPitchDeg), now, kLiftUs);
        m->roll.Go(e.roll_deg.value_or(0.0), now, kLiftUs);
        m->gravity_dirty = true;
    }
}

// A walk or a sway starts: its span, |parts| random phases, the drift of
// its pace (a few per cent over several seconds), the variation of its
// strength over |vigour_lo_hz| to |vigour_hi_hz|, and a calm hand.
void StartRhythmic(Motion *m, Rhythmic *r, const std::optional<double> &rate_hz,
                   double default_rate_hz, double acc_g, int parts, double vigour_lo_hz,
                   double vigour_hi_hz, double vigour, int64_t now, int64_t for_us) {
    EndPlaybackIfAny(m, now);
    StartSpan(m, &r->span, now, for_us);
    r->rate_hz = rate_hz.value_or(default_rate_hz);
    r->acc_g = acc_g;
    for (int i = 0; i < Rhythmic::kParts; i++) {
        r->phase[i] = i < parts ? 2.0 * kPi * Uniform(m) : 0.0;
        r->phase_sin[i] = sin(r->phase[i]);
        r->phase_cos[i] = cos(r->phase[i]);
    }
    r->pace = Wanders<2>();
    AddWander(m, &r->pace, 4, 0.05, 0.3, 0.3);
    AddWander(m, &r->pace, 4, vigour_lo_hz, vigour_hi_hz, vigour);
    r->hand = MakeHand(m, 2.0, 3.0, 0.2, 2.0, 0.02, 0.2, 2.0);
}

void Apply(Motion *m, const ev::Walk &e, int64_t now) {
    m->walk.pocket = e.pocket;
    StartRhythmic(m, &m->walk.r, e.step_hz, kWalkStepHz,
                  e.acc_g.value_or(e.pocket ? kWalkPocketG : kWalkHandG), 5, 0.7, 1.8, 0.25, now,
                  e.for_us);
}

void Apply(Motion *m, const ev::Sway &e, int64_t now) {
    m->sway.angle_deg = e.angle_deg.value_or(kSwayAngleDeg);
    StartRhythmic(m, &m->sway.r, e.rate_hz, kSwayRateHz, e.acc_g.value_or(kSwayAccG), 4, 0.05, 0.5,
                  0.15, now, e.for_us);
}

void Apply(Motion *m, const ev::Ride &e, int64_t now) {
    EndPlaybackIfAny(m, now);
    RideModel &r = m->ride;
    StartSpan(m, &r.span, now, e.for_us);
    const double vibration = e.vibration_g.value_or(kRideVibrationG);
    r.w = Wanders<4>();
    for (int i = 0; i < 3; i++) {
        AddWander(m, &r.w, 6, 4.0, 20.0, i == 0 ? vibration : vibration / 2.0);
    }
    AddWander(m, &r.w, 3, 0.005, 0.05, 1.5);
    r.yaw = 2.0 * kPi * Uniform(m);
    r.turns_g = e.turns_g.value_or(kRideTurnsG);
    r.man_t0 = r.man_t1 = 0;
    r.next_us = now + static_cast<int64_t>(Uniform(m, 5.0, 20.0) * 1e6);
}

void Apply(Motion *m, const ev::PickUp &e, int64_t now) {
    EndPlaybackIfAny(m, now);
    PickUpModel &p = m->pickup;
    int64_t held = e.held_us > 0 ? e.held_us : kPickUpHeldUs;
    p.base_pitch = m->pitch.At(now);
    p.tilt_deg = e.tilt_deg.value_or(kPickUpTiltDeg);
    p.down_us = now + kPickMoveUs + held;
    p.going_down = false;
    p.hand = MakeHand(m, kPickHandDeg, 5.0, 0.2, 2.0, 0.02, 0.2, 2.0);
    StartSpan(m, &p.span, now, p.down_us + kPickMoveUs + kLandingUs - now);
    m->pitch.Go(p.base_pitch + p.tilt_deg, now, kPickMoveUs);
    m->gravity_dirty = true;
}

}  // namespace

ChipNoise PhoneChipNoise() {
    ChipNoise n;
    n.on = true;
    n.level_g[0] = n.level_g[1] = 0.0006;
    n.level_g[2] = 0.0012;
    n.corr = 0.25;
    n.spike_share = 0.005;
    n.spike_size = 5.0;
    n.lsb_g = 1.0 / 4096.0;
    return n;
}

void MotionInit(Motion *m, const Scenario &sc) {
    *m = Motion();
    m->temp.Set(25.0);
    m->move_default_g = sc.move_default_g;
    m->recordings = &sc.recordings;
    MotionSeed(m, sc.seed);
}

void MotionSeed(Motion *m, uint64_t seed) {
    m->rng = seed ^ 0x6D6F74696F6E2121ull;  // apart from the chip's stream of the same seed
}

namespace {

// Each event that moves the device pushes back the time from which it lies
// undisturbed.
void Undisturbed(Motion *m, int64_t from) {
    m->quiet_from = std::max(m->quiet_from, from);
}

void Apply(Motion *m, const ev::Pose &e, int64_t now) {
    EndPlaybackIfAny(m, now);
    m->pitch.Go(e.pitch_deg, now, e.over_us);
    m->roll.Go(e.roll_deg, now, e.over_us);
    m->gravity_dirty = true;
    Undisturbed(m, now + e.over_us);
}

void Apply(Motion *m, const ev::Turn &e, int64_t now) {
    EndPlaybackIfAny(m, now);
    m->pitch.Go(m->pitch.At(now) + 180.0, now, e.over_us);
    m->gravity_dirty = true;
    Undisturbed(m, now + e.over_us);
}

void Apply(Motion *m, const ev::Move &e, int64_t now) {
    m->moving = true;
    m->move_g = e.amplitude_g.value_or(m->move_default_g);
    m->move_until = e.for_us > 0 ? now + e.for_us : 0;
    if (e.for_us > 0) {
        Undisturbed(m, now + e.for_us);
    } else {
        m->quiet_from = INT64_MAX / 2;  // until "rest"
    }
}

void Apply(Motion *m, const ev::Rest &, int64_t now) {
    if (m->moving) {
        m->moving = false;
        m->quiet_from = now;
    }
    StopModels(m, now);
}

void Apply(Motion *m, const ev::Temp &e, int64_t now) {
    m->temp.Go(e.celsius, now, e.over_us);
}

void Apply(Motion *m, const ev::Bias &e, int64_t now) {
    m->bias.Go(e.g, now, e.over_us);
}

void Apply(Motion *m, const ev::Noise &e, int64_t) {
    m->noise_g = e.g;
    m->chip_noise.on = false;
}

void Apply(Motion *m, const ev::ChipNoise &e, int64_t) {
    const ChipNoise phone = PhoneChipNoise();
    m->noise_g = 0.0;
    m->chip_noise = phone;
    if (e.levels_g) {
        for (int i = 0; i < 3; i++) {
            m->chip_noise.level_g[i] = (*e.levels_g)[static_cast<size_t>(i)];
        }
    }
    m->chip_noise.corr = e.corr.value_or(phone.corr);
    m->chip_noise.spike_share = e.spike_share.value_or(phone.spike_share);
    m->chip_noise.spike_size = e.spike_size.value_or(phone.spike_size);
    m->chip_noise.lsb_g = e.step_g.value_or(phone.lsb_g);
}

void Apply(Motion *m, const ev::Play &e, int64_t now) {
    EndPlaybackIfAny(m, now);
    if (m->recordings == nullptr || e.recording < 0 ||
        static_cast<size_t>(e.recording) >= m->recordings->size()) {
        return;
    }
    StopModels(m, now);
    m->play.rec = &(*m->recordings)[static_cast<size_t>(e.recording)];
    m->play.t0 = now;
    m->play.with_noise = e.with_noise;
    m->play.playing = true;
    m->rest_reference = m->play.rec;
    m->models_used = true;
}

}  // namespace

bool MotionApply(Motion *m, const Event &e, int64_t now) {
    if (LayerOf(e) != Layer::kMotion) {
        return false;
    }
    std::visit(
        [m, now](const auto &payload) {
            if constexpr (kLayerOf<std::decay_t<decltype(payload)>> == Layer::kMotion) {
                Apply(m, payload, now);
            }
        },
        e.what);
    m->steady_phys = nullptr;
    m->active_at = INT64_MIN;
    return true;
}

void MotionUpdate(Motion *m, int64_t now, ChipPhysics *phys) {
    if (phys == m->steady_phys && now >= m->steady_from) {
        phys->temperature_c = m->temp.At(now);
        phys->bias_g = m->bias.At(now);
        return;
    }
    if (m->moving && m->move_until > 0 && now >= m->move_until) {
        m->moving = false;
        if (m->quiet_from < m->move_until) {
            m->quiet_from = m->move_until;
        }
    }
    Playback &pb = m->play;
    if (pb.playing && now - pb.t0 > RecordingSpanUs(*pb.rec)) {
        EndPlayback(m, pb.t0 + RecordingSpanUs(*pb.rec), true);
    }
    if (pb.playing) {
        RecordingAt(*pb.rec, now - pb.t0, phys->gravity);
        phys->linear[0] = phys->linear[1] = phys->linear[2] = 0.0;
        m->gravity_dirty = true;
    } else if (m->models_used && ModelsActive(*m, now)) {
        UpdateModels(m, now, phys);
    } else if (m->held_recording) {
        for (int i = 0; i < 3; i++) {
            phys->gravity[i] = m->held[i];
            phys->linear[i] = 0.0;
        }
    } else {
        if (m->models_used) {
            phys->linear[0] = phys->linear[1] = phys->linear[2] = 0.0;
        }
        UpdateGravity(m, now, phys);
    }
    phys->temperature_c = m->temp.At(now);
    phys->bias_g = m->bias.At(now);
    phys->noise_g = m->moving ? sqrt(m->noise_g * m->noise_g + m->move_g * m->move_g) : m->noise_g;
    phys->shaped = m->chip_noise;
    if (pb.playing && !pb.with_noise) {
        // The recording carries its own device's noise.
        phys->noise_g = 0.0;
        phys->shaped.on = false;
    }
    const bool changing =
        m->moving || pb.playing || m->gravity_dirty || (m->models_used && ModelsActive(*m, now));
    m->steady_phys = changing ? nullptr : phys;
    m->steady_from = now;
}

bool MotionQuietAfterModels(const Motion &m, int64_t now) {
    if (ModelsActive(m, now)) {
        return false;
    }
    if (m.play.playing && !m.play.rec->quiet[RecordingIndex(*m.play.rec, now - m.play.t0)]) {
        return false;
    }
    return !m.moving && now >= m.quiet_from + kQuietSettleUs;
}

bool MotionMoving(const Motion &m, int64_t now) {
    if (m.moving || (now >= m.pitch.t0 && now < m.pitch.t1) ||
        (now >= m.roll.t0 && now < m.roll.t1)) {
        return true;
    }
    if (!m.models_used) {
        return false;
    }
    if (m.play.playing) {
        return m.play.rec->moving[RecordingIndex(*m.play.rec, now - m.play.t0)] != 0;
    }
    return ModelsActive(m, now);
}

void WriteMotion(const Scenario &sc, uint64_t seed, int64_t duration_us, double rate_hz,
                 double g_per_unit, const char *header, FILE *out) {
    Motion m;
    MotionInit(&m, sc);
    MotionSeed(&m, seed);
    ChipPhysics phys;
    size_t next = 0;
    fputs(header, out);
    for (int64_t k = 0;; k++) {
        int64_t t = llround(static_cast<double>(k) * 1e6 / rate_hz);
        if (t >= duration_us) {
            break;
        }
        while (next < sc.events.size() && sc.events[next].t_us <= t) {
            MotionApply(&m, sc.events[next++], t);
        }
        MotionUpdate(&m, t, &phys);
        fprintf(out, "%.5g,%.5g,%.5g\n", (phys.gravity[0] + phys.linear[0]) / g_per_unit,
                (phys.gravity[1] + phys.linear[1]) / g_per_unit,
                (phys.gravity[2] + phys.linear[2]) / g_per_unit);
    }
}

}  // namespace device
