/*
 * Plays a scenario's events onto the Motion state and turns that state into the chip model's
 * physics at a given moment. MotionApply retargets the pose, temperature and bias ramps from the
 * value each holds at the event time, and pushes quiet_from later for disturbances. MotionUpdate
 * should run at each step: it ends timed moves, then writes gravity, temperature, bias and noise
 * into ChipPhysics. MotionQuiet reads quiet_from and the moving flag these two maintain.
 */
#include "sim/motion.h"

#include <math.h>

#include <algorithm>

namespace sim {

namespace {

constexpr int64_t kQuietSettleUs = 2000000;  // after a disturbance, the output needs this to settle
constexpr double kPi = 3.14159265358979323846;

void UpdateGravity(Motion *m, int64_t t, ChipPhysics *phys) {
    // Gravity is recomputed only while a pose ramp runs or after an event marked it dirty;
    // gravity_dirty starts true, so the first call always writes it.
    if (!m->gravity_dirty && t >= m->pitch.t1 && t >= m->roll.t1) {
        return;
    }
    double p = m->pitch.At(t) * kPi / 180.0;
    double r = m->roll.At(t) * kPi / 180.0;
    // A unit vector in g: pitch 0, roll 0 gives (0, 0, 1), face up; pitch 180 gives Z = -1, face
    // down; pitch 90 puts all of it on Y.
    phys->gravity[0] = cos(p) * sin(r);
    phys->gravity[1] = sin(p);
    phys->gravity[2] = cos(p) * cos(r);
    // Stays dirty while either ramp is under way, so the first call at or after both end times
    // writes the exact end pose even if the previous one fell mid-ramp.
    m->gravity_dirty = t < m->pitch.t1 || t < m->roll.t1;
}

}  // namespace

void MotionInit(Motion *m, const Scenario &sc) {
    *m = Motion();
    m->temp.Set(25.0);
    m->move_default_g = sc.move_default_g;
}

bool MotionApply(Motion *m, const Event &ev, int64_t now) {
    switch (ev.kind) {
        // Events that move the device: each pushes back the time from which
        // it lies undisturbed.
        case kEvPose:
            m->pitch.Go(ev.a, now, ev.span_us);
            m->roll.Go(ev.b, now, ev.span_us);
            m->gravity_dirty = true;
            // The max keeps a longer disturbance already in progress from being cut short.
            m->quiet_from = std::max(m->quiet_from, now + ev.span_us);
            return true;
        case kEvTurn:
            // A flip from wherever pitch is now: 0 goes to 180 over the span, so Z runs from +1
            // through 0 at 90 to -1.
            m->pitch.Go(m->pitch.At(now) + 180.0, now, ev.span_us);
            m->gravity_dirty = true;
            m->quiet_from = std::max(m->quiet_from, now + ev.span_us);
            return true;
        case kEvMove:
            m->moving = true;
            // A negative level means the event gave none, so the scenario's default applies.
            m->move_g = ev.a >= 0.0 ? ev.a : m->move_default_g;
            m->move_until = ev.span_us > 0 ? now + ev.span_us : 0;
            if (ev.span_us > 0) {
                m->quiet_from = std::max(m->quiet_from, now + ev.span_us);
            } else {
                // Half of INT64_MAX, so adding the settle time in MotionQuiet cannot overflow.
                m->quiet_from = INT64_MAX / 2;  // until "rest"
            }
            return true;
        case kEvRest:
            // A rest with nothing moving changes nothing.
            if (m->moving) {
                m->moving = false;
                m->quiet_from = now;
            }
            return true;
        case kEvTemp:
            m->temp.Go(ev.a, now, ev.span_us);
            return true;
        case kEvBias:
            m->bias.Go(ev.a, now, ev.span_us);
            return true;
        case kEvNoise:
            m->noise_g = ev.a;
            return true;
        default:
            return false;
    }
}

void MotionUpdate(Motion *m, int64_t now, ChipPhysics *phys) {
    // Timed moves end on the first update at or after their end time; the quiet mark is never left
    // before that end.
    if (m->moving && m->move_until > 0 && now >= m->move_until) {
        m->moving = false;
        if (m->quiet_from < m->move_until) {
            m->quiet_from = m->move_until;
        }
    }
    UpdateGravity(m, now, phys);
    phys->temperature_c = m->temp.At(now);
    phys->bias_g = m->bias.At(now);
    // Carrying noise adds in quadrature: 0.003 g at rest with 0.05 g carried gives about 0.0501 g.
    phys->noise_g = m->moving ? sqrt(m->noise_g * m->noise_g + m->move_g * m->move_g) : m->noise_g;
}

bool MotionQuiet(const Motion &m, int64_t now) {
    // A pose ramp ending at 10 s makes the device quiet from 12 s on.
    return !m.moving && now >= m.quiet_from + kQuietSettleUs;
}

}  // namespace sim
