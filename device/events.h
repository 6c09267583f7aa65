// A scenario's events: one payload type per kind, and the layer each one acts
// on (its kLayer): the device's motion, the chip, the daemon's process, its
// clock or its data folder. The parser (device/scenario.cpp) builds them; the
// layer's model applies them: MotionApply (motion.cpp), ChipApplyEvent
// (scenario_chip.cpp), the run (run.cpp) for the rest. A value a command
// leaves out stays empty here and takes the model's default.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "device/files.h"

namespace device {

enum class Layer { kMotion, kChip, kProcess, kClock, kFiles };

namespace ev {

// "face", "pose" and "prop": the device's pitch and roll, reached over a ramp.
struct Pose {
    static constexpr Layer kLayer = Layer::kMotion;
    double pitch_deg = 0.0;
    double roll_deg = 0.0;
    int64_t over_us = 0;
};

// Turned over: pitch + 180.
struct Turn {
    static constexpr Layer kLayer = Layer::kMotion;
    int64_t over_us = 1000000;
};

// Carried: extra noise of |amplitude_g| (the scenario's "move-amplitude" when
// empty) for |for_us| (0: until "rest").
struct Move {
    static constexpr Layer kLayer = Layer::kMotion;
    std::optional<double> amplitude_g;
    int64_t for_us = 0;
};

// Ends "move" and the models that run until it.
struct Rest {
    static constexpr Layer kLayer = Layer::kMotion;
};

struct Temp {
    static constexpr Layer kLayer = Layer::kMotion;
    double celsius = 25.0;
    int64_t over_us = 0;
};

// The true Z bias with the power-on trim.
struct Bias {
    static constexpr Layer kLayer = Layer::kMotion;
    double g = 0.0;
    int64_t over_us = 0;
};

// White noise of this standard deviation on every axis.
struct Noise {
    static constexpr Layer kLayer = Layer::kMotion;
    double g = 0.0;
};

// "noise chip": noise shaped as real chips make it.
struct ChipNoise {
    static constexpr Layer kLayer = Layer::kMotion;
    std::optional<std::array<double, 3>> levels_g;
    std::optional<double> corr;
    std::optional<double> spike_share;
    std::optional<double> spike_size;
    std::optional<double> step_g;
};

// Held in the hand: brought to a pose (|here|: kept in the one it is in),
// with the hand's pauses and bursts.
struct Hold {
    static constexpr Layer kLayer = Layer::kMotion;
    std::optional<double> wander_deg;
    std::optional<double> tilt_deg;
    std::optional<double> band_lo_hz;  // given with band_hi_hz
    std::optional<double> band_hi_hz;
    std::optional<double> acc_g;
    std::optional<double> acc_lo_hz;  // given with acc_hi_hz
    std::optional<double> acc_hi_hz;
    std::optional<double> pause_share;
    std::optional<double> burst_share;
    std::optional<double> pitch_deg;  // given with roll_deg
    std::optional<double> roll_deg;
    bool here = false;
    int64_t for_us = 0;  // 0: until "rest"
};

struct Walk {
    static constexpr Layer kLayer = Layer::kMotion;
    bool pocket = false;
    std::optional<double> step_hz;
    std::optional<double> acc_g;
    int64_t for_us = 0;
};

// Slow rhythmic motion.
struct Sway {
    static constexpr Layer kLayer = Layer::kMotion;
    std::optional<double> rate_hz;
    std::optional<double> angle_deg;
    std::optional<double> acc_g;
    int64_t for_us = 0;
};

// In a vehicle.
struct Ride {
    static constexpr Layer kLayer = Layer::kMotion;
    std::optional<double> vibration_g;
    std::optional<double> turns_g;
    int64_t for_us = 0;
};

// Picked up, held |held_us| (0: the model's default) and put down.
struct PickUp {
    static constexpr Layer kLayer = Layer::kMotion;
    std::optional<double> tilt_deg;
    int64_t held_us = 0;
};

// A recording of the device's true acceleration. ReadScenario loads it into
// the scenario's recordings and sets |recording| to its index.
struct Play {
    static constexpr Layer kLayer = Layer::kMotion;
    std::string file;
    double rate_hz = 0.0;  // 0: not given (the time stamps give it, else 50)
    std::string units;     // as stated: "g", "mg", "m/s2" or "counts N"
    double g_per_unit = 1.0;
    int time_column = 0;  // 1-based column of time stamps (0: none)
    double time_unit_s = 1.0;
    bool with_noise = false;
    int recording = -1;
};

struct Status {
    static constexpr Layer kLayer = Layer::kChip;
    int16_t word = 0;
};

// A command failing with |result| from the event on, for |for_us| (0: for good).
struct Fault {
    static constexpr Layer kLayer = Layer::kChip;
    int cmd = 0;   // a SimCmd
    int reg = -1;  // a register command only on this register (-1: any)
    int result = 0;
    int64_t for_us = 0;
};

struct ClearFaults {
    static constexpr Layer kLayer = Layer::kChip;
};

// A live register poked.
struct Reg {
    static constexpr Layer kLayer = Layer::kChip;
    uint8_t reg = 0;
    uint8_t value = 0;
};

// A new daemon process, the chip untouched.
struct Restart {
    static constexpr Layer kLayer = Layer::kProcess;
};

// The chip powered off and on, then a new daemon process.
struct Reboot {
    static constexpr Layer kLayer = Layer::kProcess;
};

// The daemon killed, not started again until a restart or reboot.
struct Stop {
    static constexpr Layer kLayer = Layer::kProcess;
};

// A step of the wall clock (signed).
struct ClockStep {
    static constexpr Layer kLayer = Layer::kClock;
    int64_t step_us = 0;
};

// The device time each cycle's work takes from now on.
struct Work {
    static constexpr Layer kLayer = Layer::kClock;
    int64_t us = 1000;
};

struct DataDir {
    static constexpr Layer kLayer = Layer::kFiles;
    DataDirMode mode = kDataOk;
};

}  // namespace ev

using EventPayload =
    std::variant<ev::Pose, ev::Turn, ev::Move, ev::Rest, ev::Temp, ev::Bias, ev::Noise,
                 ev::ChipNoise, ev::Hold, ev::Walk, ev::Sway, ev::Ride, ev::PickUp, ev::Play,
                 ev::Status, ev::Fault, ev::ClearFaults, ev::Reg, ev::Restart, ev::Reboot, ev::Stop,
                 ev::ClockStep, ev::Work, ev::DataDir>;

struct Event {
    int64_t t_us = 0;
    int line = 0;  // in the scenario text
    EventPayload what;
};

// The layer that acts on |e|.
inline Layer LayerOf(const Event &e) {
    return std::visit([](const auto &p) { return std::decay_t<decltype(p)>::kLayer; }, e.what);
}

// Visits a payload with a set of lambdas, one per type it cares for.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace device
