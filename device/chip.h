// A register-level model of the accelerometer and its driver, as the daemon
// reaches it through "/dev/gsensor": identification, layout, status word,
// temperature, raw counts, the AOZ/AGZ trim registers and scripted faults.
//
// The model knows nothing of the daemon. It answers one ioctl at a time from
// its registers and from the physical state the simulator gives it (gravity in
// the device frame, true Z bias, temperature, noise).
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "gsensor/gsensor.h"
#include "gsensor/registers.h"

namespace device {

// The simulator's random numbers: splitmix64, small, fast and the same
// everywhere for a given seed. The chip's noise, the motion models and the
// fleet's draws each keep a stream (a state) of their own. SimMix is its
// mixing step alone, for deriving one seed from others.
inline uint64_t SimMix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline uint64_t SimRandom(uint64_t *state) {
    return SimMix(*state += 0x9E3779B97F4A7C15ull);
}

// Descriptor the simulated driver hands out; far above what the process's own
// files get, so the two never meet.
enum { kSimDeviceFd = 4242 };

// Commands a fault can name. kCmdOpen is the open of the device node.
enum SimCmd {
    kCmdOpen = 0,
    kCmdChipInfo,
    kCmdStatus,
    kCmdRaw,
    kCmdSetData,
    kCmdTemperature,
    kCmdReadReg,
    kCmdWriteReg,
    kCmdLayout,
    kCmdCount
};

// The command's name in scenarios ("raw", "writereg", ...); nullptr if out of range.
const char *SimCmdName(int cmd);
// Looks a name up; -1 when unknown.
int SimCmdFromName(const char *name);
// The ioctl code's command; -1 for a code the driver does not know.
int SimCmdFromIoctl(uint32_t code);

// One command failing (or answering oddly) with |result| over [from_us, until_us)
// of virtual time. |reg| limits a register command to one address (-1: any).
// |count| limits it to that many calls (-1: no limit; 0: spent).
struct ChipFault {
    int cmd;
    int reg;
    int result;
    int64_t from_us;
    int64_t until_us;
    int count = -1;
    int skip = 0;  // matching calls let through before the fault takes effect
};

// One WRITE_REG the driver received.
struct ChipRegWrite {
    int64_t t_us;
    uint8_t reg;
    uint8_t value;
    bool applied;  // false when a fault refused it or the trim registers were locked
};

// Noise shaped as real chips make it, instead of the same white noise on
// every axis: a level per axis, lag-1 correlation, rare spikes and the
// output's quantisation step. Off unless a scenario asks for it.
struct ChipNoise {
    bool on = false;
    double level_g[3] = {0.0, 0.0, 0.0};  // rms of each axis' still noise
    double corr = 0.0;                    // lag-1 autocorrelation, 0 to below 1
    double spike_share = 0.0;             // share of samples that carry a spike
    double spike_size = 0.0;              // a spike's size in multiples of the axis level
    double lsb_g = 0.0;                   // output step, g (0: the driver's counts only)
};

// The physical state behind the raw counts, set by the simulator before reads.
struct ChipPhysics {
    double gravity[3] = {0.0, 0.0, 1.0};  // device frame, g
    double linear[3] = {0.0, 0.0, 0.0};   // linear acceleration in the device frame, g
    double bias_g = 0.0;                  // Z bias in the device frame with the power-on trim
    double noise_g = 0.0;                 // standard deviation of each axis' white noise, g
    ChipNoise shaped;                     // the chip's own noise, on top of noise_g
    double temperature_c = 25.0;
};

struct Chip {
    // Power-on configuration.
    char chip_id[kGsensorChipInfoSize] = GSENSOR_CHIP_ID " sim";  // the whole buffer is delivered
    int32_t layout = 0;
    bool temperature_signed = false;  // deliver the reading sign-extended instead of 0..255
    uint8_t power_on_regs[256] = {};
    int fd = kSimDeviceFd;  // the descriptor an open of the device node returns

    // Live state.
    uint8_t regs[256] = {};
    bool unlocked = false;  // 0xA7 written to 0x0E since power-on
    int16_t status = 2;
    int16_t status_high = 0;  // the upper half of the status value, meaningless to the daemon
    ChipPhysics phys;
    int start_field = 0;  // AOZ field at power-on: the trim the true bias is stated against
    // ChipTrimEffectG's last answer and the inputs it came from (registers
    // 0x23..0x26, layout, power-on field): a sample needs it every cycle, and
    // the trim changes only when the daemon programs it.
    mutable bool trim_cached = false;
    mutable uint32_t trim_key_regs = 0;
    mutable int32_t trim_key_layout = 0;
    mutable int trim_key_start = 0;
    mutable double trim_effect_g = 0.0;
    uint64_t rng = 1;
    double spare_gauss = 0.0;
    bool have_spare = false;
    double noise_state[3] = {0.0, 0.0, 0.0};  // the correlated noise's last value per axis
    // Held answers (tests, fuzzing): a fixed raw record or temperature reading
    // in place of the physics.
    bool hold_sample = false;
    AccDataRecord held_sample = {0, 0, 0};
    bool hold_reading = false;
    int32_t held_reading = 0;

    // Faults, and the virtual time the driver judges them by.
    std::vector<ChipFault> faults;
    int64_t now_us = 0;

    // What the daemon did.
    int opens = 0;
    int closes = 0;
    int open_fds = 0;
    int last_open_flags = -1;
    uint64_t ioctls[kCmdCount] = {};
    uint64_t failed[kCmdCount] = {};
    uint64_t set_data_count = 0;
    AccDataRecord last_set = {0, 0, 0};
    AccDataRecord last_raw = {0, 0, 0};
    bool keep_set_data = false;  // keep every SET_DATA record (tests)
    std::vector<AccDataRecord> set_data;
    bool keep_calls = false;         // keep every command and READ_REG address (tests)
    std::vector<uint32_t> calls;     // ioctl codes, in order
    std::vector<uint8_t> reg_reads;  // READ_REG addresses, failed reads included
    bool keep_reg_writes = true;     // off where nothing may allocate per call
    std::vector<ChipRegWrite> reg_writes;
    uint64_t locked_writes = 0;  // trim register writes refused for want of the access value
    uint64_t locked_reads = 0;
};

// Registers back to their power-on values and the trim locked, as after a
// power cycle. Also fixes the power-on field that the true bias refers to.
void ChipPowerOn(Chip *chip);

// Seeds the noise generator.
void ChipSeed(Chip *chip, uint64_t seed);

// Decoded fields of the live registers.
inline int ChipAozField(const Chip &chip) {  // -256..255
    return GsensorAozField(chip.regs[kAozRegLow], chip.regs[kAozRegHigh]);
}
int ChipAgzField(const Chip &chip);  // -16..15
int ChipAozFieldOf(uint8_t reg23, uint8_t reg24);
int ChipAgzFieldOf(uint8_t reg25, uint8_t reg26);

// Z change per AOZ unit in the chip's frame: (1 + AGZ/32)/16 g.
double ChipTrimStepG(const Chip &chip);

// ChipTrimEffectG decoded from the registers afresh, and kept.
double ChipTrimEffectDecode(const Chip &chip);

// Z shift in the device frame that the trim registers add to the power-on trim.
// Inline: every sample and cycle asks, and the answer is kept until one of its
// inputs changes, however it changed.
inline double ChipTrimEffectG(const Chip &chip) {
    static_assert(kAozRegHigh == kAozRegLow + 1 && kAozRegGainLow == kAozRegLow + 2 &&
                      kAozRegGainHigh == kAozRegLow + 3,
                  "the trim registers are one 4-byte run");
    uint32_t regs;
    memcpy(&regs, &chip.regs[kAozRegLow], sizeof regs);
    if (chip.trim_cached && regs == chip.trim_key_regs && chip.layout == chip.trim_key_layout &&
        chip.start_field == chip.trim_key_start) {
        return chip.trim_effect_g;
    }
    return ChipTrimEffectDecode(chip);
}

// What a perfectly still, level device would see as Z error right now: the
// true bias plus the trim effect.
inline double ChipResidualG(const Chip &chip) {
    return chip.phys.bias_g + ChipTrimEffectG(chip);
}

// The 8-bit temperature reading for |celsius| (0.586 degrees per count around
// 25, clamped to -128..127), as 0..255 or sign-extended.
int32_t ChipTemperatureReading(double celsius, bool sign_extended);

// Draws one sample: kGsensorCountsPerG x (gravity + linear acceleration + bias and trim on Z
// + noise), rounded; with shaped noise, quantised to its step first.
AccDataRecord ChipDrawSample(Chip *chip);

// The driver: one ioctl on the device descriptor. Returns the driver's result.
int ChipIoctl(Chip *chip, uint32_t code, void *arg);

// An open of the device node with |flags|: chip->fd, or the negative result of
// an active open fault, as the kernel reports it (the C library's open then
// returns -1 with errno set to its negation).
int ChipOpen(Chip *chip, int flags);

// A close of the device descriptor. Returns 0.
int ChipClose(Chip *chip);

// From now on the next |count| calls of |cmd| (every call when count < 0), for
// a register command only those on |reg| when reg >= 0, return |result|. A
// result that counts as a failure skips the work, as the faults of a scenario
// do; one that counts as success does the work and returns it.
void ChipFailCommand(Chip *chip, int cmd, int result, int count, int reg = -1, int skip = 0);

// Raw reads deliver |rec| instead of a drawn sample.
void ChipHoldSample(Chip *chip, const AccDataRecord &rec);

// Temperature reads deliver |reading| as it is instead of the one for the
// chip's temperature.
void ChipHoldTemperature(Chip *chip, int32_t reading);

}  // namespace device
