// How a scenario moves the simulated device: its pose, the chip temperature,
// the true Z bias and the sample noise, driven by the scenario's events and
// written into the chip model's physics for a moment in time. zcal-sim plays
// it on its virtual clock; a device server can play the same scenario against
// the same chip model on wall-clock time.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "device/chip.h"
#include "device/scenario.h"

namespace device {

// A value moving linearly from |from| at t0 to |to| at t1, held outside.
struct Ramp {
    double from = 0.0;
    double to = 0.0;
    int64_t t0 = 0;
    int64_t t1 = 0;

    double At(int64_t t) const {
        if (t >= t1) {
            return to;
        }
        if (t <= t0) {
            return from;
        }
        return from + (to - from) * static_cast<double>(t - t0) / static_cast<double>(t1 - t0);
    }
    // From wherever the value is at |now| to |target| over |span| us.
    void Go(double target, int64_t now, int64_t span) {
        from = At(now);
        to = target;
        t0 = now;
        t1 = now + (span > 0 ? span : 0);
    }
    void Set(double v) {
        from = to = v;
        t0 = t1 = 0;
    }
};

// Smooth random signals with their power in a band: each a sum of up to six
// sinusoids of random frequency (spread evenly on a log scale over its band)
// and phase. Each is a function of time, so it is the same at any sampling
// rate.
//
// A model's signals are asked together, at times a fixed step apart (a
// 50 Hz cycle): all their sinusoids move on at once, two to a vector, by a
// recurrence instead of a sine of their own. With x the sinusoid, d its
// change over the last step and k = 4 sin^2(w step / 2),
//     d' = d - k x,  x' = x + d'
// (sin(x + step) = 2 cos(step) sin(x) - sin(x - step), written so that slow
// sinusoids, whose k is tiny, lose nothing to cancellation). They are
// computed afresh every kResyncSteps steps and whenever the step changes;
// meanwhile they stay within 1e-12 of their amplitude of the sines, beyond
// the rounding the sines' own angles carry (which grows with time: 1e-10
// rad after two hours at 20 Hz).
template <int kSignals>
struct Wanders {
    typedef double Pair __attribute__((vector_size(16)));
    static constexpr int kMaxSines = 6;
    static constexpr int kPairs = kMaxSines / 2;
    static constexpr int kResyncSteps = 1024;

    int signals = 0;            // added so far
    int count[kSignals] = {};   // sinusoids of each
    double amp[kSignals] = {};  // of each of its sinusoids: its rms is amp * sqrt(count / 2)
    double freq_hz[kSignals][kMaxSines] = {};
    double phase[kSignals][kMaxSines] = {};

    // The signals' values at |t_us|. Inline: a step is a product and a
    // difference a sinusoid; AtAfresh is the sines.
    const double *At(int64_t t_us) {
        if (steps_left > 0 && t_us - last_us == step_us) {
            steps_left--;
            last_us = t_us;
            Step();
            return value;
        }
        return AtAfresh(t_us);
    }

    // The sinusoids at last_us, their change over the step before, and
    // each one's k (unused lanes stay 0).
    Pair now[kSignals][kPairs] = {};
    Pair change[kSignals][kPairs] = {};
    Pair k[kSignals][kPairs] = {};
    int64_t last_us = INT64_MIN;
    int64_t step_us = 0;       // the step the recurrence is for
    int64_t last_step_us = 0;  // between the last two times asked; 0: none
    int steps_left = 0;
    double value[kSignals] = {};  // at last_us

    void Step() {
        for (int i = 0; i < kSignals; i++) {
            Pair sum = {0.0, 0.0};
            // Unrolled: the loop's own counting cost as much as a pair's step.
#pragma GCC unroll 3
            for (int j = 0; j < kPairs; j++) {
                change[i][j] -= k[i][j] * now[i][j];
                now[i][j] += change[i][j];
                sum += now[i][j];
            }
            value[i] = amp[i] * (sum[0] + sum[1]);
        }
    }

    const double *AtAfresh(int64_t t_us) {
        constexpr double kTwoPi = 6.283185307179586;
        if (t_us == last_us) {
            return value;
        }
        // A step seen twice in a row is the one to recur by from here on.
        const int64_t step = last_us != INT64_MIN ? t_us - last_us : 0;
        const bool steady = step != 0 && step == last_step_us;
        last_step_us = step;
        const double t = static_cast<double>(t_us) / 1e6;
        const double d = static_cast<double>(step) / 1e6;
        for (int i = 0; i < kSignals; i++) {
            double sum = 0.0;
            for (int j = 0; j < count[i]; j++) {
                const double w = kTwoPi * freq_hz[i][j];
                const double a = w * t + phase[i][j];
                const double x = sin(a);
                sum += x;
                now[i][j / 2][j % 2] = x;
                if (steady) {
                    // sin(a) - sin(a - b) = 2 sin(b / 2) cos(a - b / 2), from
                    // the same angle a.
                    const double sh = sin(w * d / 2.0);
                    const double ch = cos(w * d / 2.0);
                    change[i][j / 2][j % 2] = 2.0 * sh * (cos(a) * ch + x * sh);
                    k[i][j / 2][j % 2] = 4.0 * sh * sh;
                }
            }
            value[i] = amp[i] * sum;
        }
        step_us = step;
        steps_left = steady ? kResyncSteps : 0;
        last_us = t_us;
        return value;
    }
};

// A hand holding the device: slow rotation (tilt) and a faster wander
// (wobble) of pitch and roll (degrees), and a small wander of linear
// acceleration (vertical, then the two horizontal axes, g).
struct HandModel {
    enum {
        kTiltPitch,
        kTiltRoll,
        kWobblePitch,
        kWobbleRoll,
        kAccUp,
        kAccSide1,
        kAccSide2,
        kSignals
    };
    Wanders<kSignals> w;  // 4 sinusoids for each tilt, 6 for the others
};

// One motion model in play (hold, walk, ride, pick-up) over [t0, t1).
struct ModelSpan {
    bool on = false;
    int64_t t0 = 0;
    int64_t t1 = 0;  // kUntilRest: until "rest"
};

// A hand's rhythm: calm pauses, ordinary handling and bursts, one episode
// after another, each a gain on the hand's wander and linear acceleration.
struct HandRhythm {
    double pause_share = 0.0;  // of the time; both 0: a steady hand
    double burst_share = 0.0;
    int64_t t0 = 0;  // the episode in progress, [t0, t1)
    int64_t t1 = 0;
    double gain_from = 1.0;  // the gain eases from the last episode's to this one's
    double gain = 1.0;
};

struct HoldModel {
    ModelSpan span;
    HandModel hand;
    HandRhythm rhythm;
};

// What walk and sway share: a rhythm at |rate_hz| whose phase drifts and
// whose strength varies, random phases for its parts (with their sines and
// cosines, so that a part's sine at the rhythm's phase is a product, not a
// sine of its own), and a calm hand on top.
struct Rhythmic {
    static constexpr int kParts = 5;
    ModelSpan span;
    double rate_hz = 0.0;
    double acc_g = 0.0;  // the bounce's amplitude
    double phase[kParts] = {};
    double phase_sin[kParts] = {};
    double phase_cos[kParts] = {};
    enum { kJitter, kVigour };  // of the rhythm's phase (radians) and strength (relative)
    Wanders<2> pace;
    HandModel hand;
};

// A gait at the step rate (the rhythm's).
struct WalkModel {
    Rhythmic r;
    bool pocket = false;
};

// Slow rhythmic motion: a bounce at the rate, a rocking from side to side at
// half of it, and a calm hand.
struct SwayModel {
    Rhythmic r;
    double angle_deg = 0.0;  // the rocking's amplitude (roll; pitch half of it)
};

struct RideModel {
    ModelSpan span;
    enum { kVibUp, kVibSide1, kVibSide2, kGrade };  // vibration (g), the road's slope (degrees)
    Wanders<4> w;
    double yaw = 0.0;  // the device's heading in the vehicle, radians
    double turns_g = 0.0;
    int64_t next_us = 0;  // when the next manoeuvre starts
    int64_t man_t0 = 0, man_t1 = 0;
    double man_fwd = 0.0, man_lat = 0.0;  // its peak acceleration, g
};

struct PickUpModel {
    ModelSpan span;
    double base_pitch = 0.0;
    double tilt_deg = 0.0;
    int64_t down_us = 0;  // the put-down starts
    bool going_down = false;
    HandModel hand;
};

struct Playback {
    const Recording *rec = nullptr;
    int64_t t0 = 0;
    bool with_noise = false;
    bool playing = false;
};

struct Motion {
    Ramp pitch, roll;  // degrees; gravity in the device frame follows from them
    Ramp temp;         // chip temperature, degrees C
    Ramp bias;         // true Z bias with the power-on trim, g
    double noise_g = 0.0;
    double move_g = 0.0;          // extra noise while carried
    double move_default_g = 0.0;  // the scenario's level for "move" without one
    bool moving = false;
    int64_t move_until = 0;  // 0: until "rest"
    int64_t quiet_from = 0;  // the device is undisturbed from here on
    bool gravity_dirty = true;

    // Noise as chips make it ("noise chip"), handed to the chip.
    ChipNoise chip_noise;
    // The motion models and the recording, with their own random numbers so
    // that the chip's noise draws stay as they were.
    uint64_t rng = 0;
    HoldModel hold;
    WalkModel walk;
    SwayModel sway;
    RideModel ride;
    PickUpModel pickup;
    Playback play;
    // After a recording ran out, the device keeps its last recorded
    // acceleration, as recorded, until a pose or model moves it.
    bool held_recording = false;
    double held[3] = {0.0, 0.0, 0.0};
    // The recording whose device the chip measures (playing or held): its
    // resting levels, not 1 g, are what that device reads at rest.
    const Recording *rest_reference = nullptr;
    const std::vector<Recording> *recordings = nullptr;  // the scenario's
    bool models_used = false;  // a model or a recording played in this run
    // The physics MotionUpdate wrote to |steady_phys| at |steady_from| stays
    // as it is from then on while no event comes, but for the temperature
    // and the bias: the pose does not ramp, nothing moves or plays.
    const ChipPhysics *steady_phys = nullptr;
    int64_t steady_from = 0;
    // Whether a model was in play at |active_at|, until the next event.
    mutable int64_t active_at = INT64_MIN;
    mutable bool active = false;
};

// A model's end for "until rest".
constexpr int64_t kUntilRest = INT64_MAX / 2;

// Phone-class chip noise, the defaults of "noise chip": X and Y 0.0006 g rms,
// Z twice that, lag-1 correlation 0.25, a 5-level spike on 0.5 % of samples,
// output steps of 1/4096 g.
ChipNoise PhoneChipNoise();

// Flat face up at 25 C, no bias, no noise, as a scenario starts. The models'
// random numbers come from the scenario's seed.
void MotionInit(Motion *m, const Scenario &sc);

// Seeds the models' random numbers (a run's --seed).
void MotionSeed(Motion *m, uint64_t seed);

// Applies |ev| at |now| when it is the motion's (Layer::kMotion: it moves
// the device or changes its temperature, bias or noise), each payload with
// the model's defaults for what the command left out. Returns false,
// changing nothing, for every other event. A "play" event's recording must
// outlive the motion (it is the scenario's).
bool MotionApply(Motion *m, const Event &ev, int64_t now);

// Writes the device's state at |now| into |phys|: gravity and linear
// acceleration in the device frame, temperature, bias and noise.
void MotionUpdate(Motion *m, int64_t now, ChipPhysics *phys);

// After a disturbance, the daemon's output needs this long to settle.
constexpr int64_t kQuietSettleUs = 2000000;

// MotionQuiet when a model or recording played in the run.
bool MotionQuietAfterModels(const Motion &m, int64_t now);

// True once the device has lain undisturbed long enough after the last
// disturbance for the daemon's output to settle.
// With the models: none in play, and a recording only where it has been
// steady for 2 s. Inline: the run asks every cycle.
inline bool MotionQuiet(const Motion &m, int64_t now) {
    if (m.models_used) {
        return MotionQuietAfterModels(m, now);
    }
    return !m.moving && now >= m.quiet_from + kQuietSettleUs;
}

// True while the device's true acceleration is changing: carried, turning,
// a model in play, or a recording moving at |now|.
bool MotionMoving(const Motion &m, int64_t now);

// Writes the scenario's motion (gravity plus linear acceleration in the
// device frame) from 0 to |duration_us| at |rate_hz| as CSV lines "x,y,z",
// each value divided by |g_per_unit|, to |out|, with |header| on top.
void WriteMotion(const Scenario &sc, uint64_t seed, int64_t duration_us, double rate_hz,
                 double g_per_unit, const char *header, FILE *out);

}  // namespace device
