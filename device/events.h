// A scenario's events: one payload type per kind, and the layer each one acts
// on (the routing table below): the device's motion, the chip, the daemon's
// process, its clock or its data folder. The parser (device/scenario.cpp) builds them; the
// layer's model applies them: MotionApply (motion.cpp), ChipApplyEvent
// (scenario_chip.cpp), the run (run.cpp) for the rest. A value a command
// leaves out stays empty here and takes the model's default.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "device/files.h"

namespace device {

enum class Layer { kMotion, kChip, kProcess, kClock, kFiles };

namespace ev {

// "face", "pose" and "prop": the device's pitch and roll, reached over a ramp.
struct Pose {
    double pitch_deg = 0.0;
    double roll_deg = 0.0;
    int64_t over_us = 0;
};

// Turned over: pitch + 180.
struct Turn {
    int64_t over_us = 1000000;
};

// Carried: extra noise of |amplitude_g| (the scenario's "move-amplitude" when
// empty) for |for_us| (0: until "rest").
struct Move {
    std::optional<double> amplitude_g;
    int64_t for_us = 0;
};

// Ends "move" and the models that run until it.
struct Rest {};

struct Temp {
    double celsius = 25.0;
    int64_t over_us = 0;
};

// The true Z bias with the power-on trim.
struct Bias {
    double g = 0.0;
    int64_t over_us = 0;
};

// White noise of this standard deviation on every axis.
struct Noise {
    double g = 0.0;
};

// "noise chip": noise shaped as real chips make it.
struct ChipNoise {
    std::optional<std::array<double, 3>> levels_g;
    std::optional<double> corr;
    std::optional<double> spike_share;
    std::optional<double> spike_size;
    std::optional<double> step_g;
};

// Held in the hand: brought to a pose (|here|: kept in the one it is in),
// with the hand's pauses and bursts.
struct Hold {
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
    bool pocket = false;
    std::optional<double> step_hz;
    std::optional<double> acc_g;
    int64_t for_us = 0;
};

// Slow rhythmic motion.
struct Sway {
    std::optional<double> rate_hz;
    std::optional<double> angle_deg;
    std::optional<double> acc_g;
    int64_t for_us = 0;
};

// In a vehicle.
struct Ride {
    std::optional<double> vibration_g;
    std::optional<double> turns_g;
    int64_t for_us = 0;
};

// Picked up, held |held_us| (0: the model's default) and put down.
struct PickUp {
    std::optional<double> tilt_deg;
    int64_t held_us = 0;
};

// A recording of the device's true acceleration. ReadScenario loads it into
// the scenario's recordings and sets |recording| to its index.
struct Play {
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
    int16_t word = 0;
};

// A command failing with |result| from the event on, for |for_us| (0: for good).
struct Fault {
    int cmd = 0;   // a SimCmd
    int reg = -1;  // a register command only on this register (-1: any)
    int result = 0;
    int64_t for_us = 0;
};

struct ClearFaults {};

// A live register poked.
struct Reg {
    uint8_t reg = 0;
    uint8_t value = 0;
};

// A new daemon process, the chip untouched.
struct Restart {};

// The chip powered off and on, then a new daemon process.
struct Reboot {};

// The daemon killed, not started again until a restart or reboot.
struct Stop {};

// A step of the wall clock (signed).
struct ClockStep {
    int64_t step_us = 0;
};

// The device time each cycle's work takes from now on.
struct Work {
    int64_t us = 1000;
};

struct DataDir {
    DataDirMode mode = kDataOk;
};

}  // namespace ev

// The one routing table: each kind of event under the layer that acts on it.
using MotionEvents =
    std::variant<ev::Pose, ev::Turn, ev::Move, ev::Rest, ev::Temp, ev::Bias, ev::Noise,
                 ev::ChipNoise, ev::Hold, ev::Walk, ev::Sway, ev::Ride, ev::PickUp, ev::Play>;
using ChipEvents = std::variant<ev::Status, ev::Fault, ev::ClearFaults, ev::Reg>;
using ProcessEvents = std::variant<ev::Restart, ev::Reboot, ev::Stop>;
using ClockEvents = std::variant<ev::ClockStep, ev::Work>;
using FilesEvents = std::variant<ev::DataDir>;

template <class T, class Variant>
struct OneOf;
template <class T, class... Ts>
struct OneOf<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

template <class T>
constexpr Layer kLayerOf = OneOf<T, ChipEvents>::value      ? Layer::kChip
                           : OneOf<T, ProcessEvents>::value ? Layer::kProcess
                           : OneOf<T, ClockEvents>::value   ? Layer::kClock
                           : OneOf<T, FilesEvents>::value   ? Layer::kFiles
                                                            : Layer::kMotion;

template <class... V>
struct Joined;
template <class... A, class... B, class... Rest>
struct Joined<std::variant<A...>, std::variant<B...>, Rest...>
    : Joined<std::variant<A..., B...>, Rest...> {};
template <class... A>
struct Joined<std::variant<A...>> {
    using type = std::variant<A...>;
};

using EventPayload =
    Joined<MotionEvents, ChipEvents, ProcessEvents, ClockEvents, FilesEvents>::type;

struct Event {
    int64_t t_us = 0;
    int line = 0;  // in the scenario text
    EventPayload what;
};

// The layer that acts on |e|.
inline Layer LayerOf(const Event &e) {
    return std::visit([](const auto &p) { return kLayerOf<std::decay_t<decltype(p)>>; }, e.what);
}

// Visits a payload with a set of lambdas, one per type it cares for.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace device
