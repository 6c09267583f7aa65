// How a scenario moves the simulated device: its pose, the chip temperature,
// the true Z bias and the sample noise, driven by the scenario's events and
// written into the chip model's physics for a moment in time. zcal-sim plays
// it on its virtual clock; a device server can play the same scenario against
// the same chip model on wall-clock time.
#pragma once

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

// A smooth random signal with its power in a band: a sum of sinusoids of
// random frequency (spread evenly on a log scale over the band) and phase. It
// is a function of time, so it is the same at any sampling rate.
struct Wander {
    int n = 0;
    double freq_hz[6] = {};
    double phase[6] = {};
    double amp = 0.0;  // of each sinusoid: the signal's rms is amp * sqrt(n / 2)
    double At(int64_t t_us) const;
};

// A hand holding the device: slow rotation and a faster wander of pitch and
// roll (degrees), and a small wander of linear acceleration (vertical, then
// the two horizontal axes, g).
struct HandModel {
    Wander tilt[2];
    Wander wobble[2];
    Wander acc[3];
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

struct WalkModel {
    ModelSpan span;
    bool pocket = false;
    double step_hz = 0.0;
    double acc_g = 0.0;  // the vertical fundamental's amplitude
    double phase[5] = {};
    Wander jitter;  // of the gait's phase, radians
    Wander vigour;  // of the steps' strength, relative
    HandModel hand;
};

// Slow rhythmic motion: a bounce at the rate, a rocking from side to side at
// half of it, and a calm hand.
struct SwayModel {
    ModelSpan span;
    double rate_hz = 0.0;
    double angle_deg = 0.0;  // the rocking's amplitude (roll; pitch half of it)
    double acc_g = 0.0;      // the bounce's amplitude
    double phase[4] = {};
    Wander jitter;  // of the rhythm's phase, radians
    Wander vigour;  // of its strength, relative
    HandModel hand;
};

struct RideModel {
    ModelSpan span;
    Wander vib[3];
    Wander grade;      // the road's slope, degrees of pitch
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

// True once the device has lain undisturbed long enough after the last
// disturbance for the daemon's output to settle.
// With the models: none in play, and a recording only where it has been
// steady for 2 s.
bool MotionQuiet(const Motion &m, int64_t now);

// True while the device's true acceleration is changing: carried, turning,
// a model in play, or a recording moving at |now|.
bool MotionMoving(const Motion &m, int64_t now);

// Writes the scenario's motion (gravity plus linear acceleration in the
// device frame) from 0 to |duration_us| at |rate_hz| as CSV lines "x,y,z",
// each value divided by |g_per_unit|, to |out|, with |header| on top.
void WriteMotion(const Scenario &sc, uint64_t seed, int64_t duration_us, double rate_hz,
                 double g_per_unit, const char *header, FILE *out);

}  // namespace device
