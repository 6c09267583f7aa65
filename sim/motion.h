// How a scenario moves the simulated device: its pose, the chip temperature,
// the true Z bias and the sample noise, driven by the scenario's events and
// written into the chip model's physics for a moment in time. zcal-sim plays
// it on its virtual clock; a device server can play the same scenario against
// the same chip model on wall-clock time.
#pragma once

#include <stdint.h>

#include "sim/chip.h"
#include "sim/scenario.h"

namespace sim {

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
};

// Flat face up at 25 C, no bias, no noise, as a scenario starts.
void MotionInit(Motion *m, const Scenario &sc);

// Applies |ev| at |now| when it moves the device or changes its temperature,
// bias or noise (pose, turn, move, rest, temp, bias, noise). Returns false,
// changing nothing, for every other event.
bool MotionApply(Motion *m, const Event &ev, int64_t now);

// Writes the device's state at |now| into |phys|.
void MotionUpdate(Motion *m, int64_t now, ChipPhysics *phys);

// True once the device has lain undisturbed long enough after the last
// disturbance for the daemon's output to settle.
bool MotionQuiet(const Motion &m, int64_t now);

}  // namespace sim
