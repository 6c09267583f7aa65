#include "device/chip.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "device/fast_math.h"
#include "gsensor/registers.h"

namespace device {

namespace {

const char *const kCmdNames[kCmdCount] = {
    "open", "chipinfo", "status", "raw", "setdata", "temp", "readreg", "writereg", "layout",
};

// The chip locks the AOZ and AGZ registers until the access value is written.
bool IsTrimReg(uint8_t reg) {
    return reg >= kAozRegLow && reg <= kAozRegGainHigh;
}

// A deviate as the chip's noise has always drawn it (Box-Muller with the C
// library's log, sin and cos): the first or the second of the pair made
// from u1 and u2. Every white-noise count must come from these.
double ExactNormal(double u1, double u2, bool second) {
    double r = sqrt(-2.0 * log(u1));
    double a = 6.283185307179586 * u2;
    double s = sin(a);
    double c = cos(a);
    return second ? r * s : r * c;
}

// The deviates of ExactNormal's pairs, the same uniforms drawn in the same
// order, through the table-driven log, sin and cos: within kNormalError of
// the exact ones (r is at most 8.6, the log is within 1e-14 of the truth
// relative to it, sin and cos within 1e-15; measured, within 1e-14).
constexpr double kNormalError = 1e-12;

// A new pair: its first deviate returned, its second kept as the spare.
__attribute__((noinline)) double FastPair(Chip *chip) {
    // Box-Muller on two uniforms, u1 in (0, 1].
    const double u1 =
        (static_cast<double>(SimRandom(&chip->rng) >> 11) + 1.0) * (1.0 / 9007199254740992.0);
    const double u2 = static_cast<double>(SimRandom(&chip->rng) >> 11) * (1.0 / 9007199254740992.0);
    const double r = sqrt(-2.0 * FastLog(u1));
    double s, c;
    TurnSinCos(u2, &s, &c);
    chip->spare_gauss = r * s;
    chip->spare_u1 = u1;
    chip->spare_u2 = u2;
    chip->have_spare = true;
    return r * c;
}

// The next deviate. Until the next pair is drawn, the chip's spare fields
// still name the pair it came from, and have_spare says which of the two it
// was (set: the first).
inline double FastNormal(Chip *chip) {
    if (!chip->have_spare) {
        return FastPair(chip);
    }
    chip->have_spare = false;
    return chip->spare_gauss;
}

// The last deviate FastNormal returned, exactly.
double ExactOfLastNormal(const Chip &chip) {
    return ExactNormal(chip.spare_u1, chip.spare_u2, !chip.have_spare);
}

double Uniform(Chip *chip) {
    return static_cast<double>(SimRandom(&chip->rng) >> 11) * (1.0 / 9007199254740992.0);
}

// 1.5 * 2^52: adding it to a double under 2^51 in magnitude and taking it
// away again rounds to the nearest whole number, ties to even, as nearbyint
// does in the default rounding mode.
constexpr double kRoundingShift = 6755399441055744.0;

int32_t ToCounts(double g) {
    double c = nearbyint(g * kGsensorCountsPerG);
    if (c >= 2147483647.0) {
        return INT32_MAX;
    }
    if (c <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(c);
}

// The driver's ioctl code of each command (none for the open).
constexpr uint32_t kCodeOfCmd[kCmdCount] = {
    0,
    GSENSOR_IOCTL_READ_CHIP_INFO,
    GSENSOR_IOCTL_GET_STATUS,
    GSENSOR_IOCTL_GET_RAW_DATA,
    GSENSOR_IOCTL_SET_DATA,
    GSENSOR_IOCTL_GET_TEMPERATURE,
    GSENSOR_IOCTL_READ_REG,
    GSENSOR_IOCTL_WRITE_REG,
    GSENSOR_IOCTL_GET_LAYOUT,
};

// The codes' number fields (their low byte) all differ and stay below this,
// so one table lookup and one comparison find the command of a code.
constexpr uint32_t kCodeNrLimit = 0x22;

struct CmdByNr {
    int8_t cmd[kCodeNrLimit];
};

constexpr CmdByNr MakeCmdByNr() {
    CmdByNr t{};
    for (uint32_t nr = 0; nr < kCodeNrLimit; nr++) {
        t.cmd[nr] = -1;
    }
    for (int c = kCmdChipInfo; c < kCmdCount; c++) {
        t.cmd[kCodeOfCmd[c] & 0xFF] = static_cast<int8_t>(c);
    }
    return t;
}

constexpr CmdByNr kCmdByNr = MakeCmdByNr();

constexpr int CmdOfCode(uint32_t code) {
    const uint32_t nr = code & 0xFF;
    const int cmd = nr < kCodeNrLimit ? kCmdByNr.cmd[nr] : -1;
    return cmd >= 0 && kCodeOfCmd[cmd] == code ? cmd : -1;
}

constexpr bool CmdTableHoldsEveryCode() {
    for (int c = kCmdChipInfo; c < kCmdCount; c++) {
        if ((kCodeOfCmd[c] & 0xFF) >= kCodeNrLimit || CmdOfCode(kCodeOfCmd[c]) != c) {
            return false;
        }
    }
    return CmdOfCode(0) == -1 && CmdOfCode(GSENSOR_IOCTL_GET_STATUS ^ 0x100) == -1;
}
static_assert(CmdTableHoldsEveryCode(), "every ioctl code finds its own command, and only it");

bool FaultActive(const Chip &chip, const ChipFault &f, int cmd) {
    return f.cmd == cmd && f.count != 0 && chip.now_us >= f.from_us && chip.now_us < f.until_us;
}

// Takes the fault active now for |cmd| (and |reg| for register commands), or
// returns null.
const ChipFault *TakeFault(Chip *chip, int cmd, int reg) {
    for (ChipFault &f : chip->faults) {
        if (FaultActive(*chip, f, cmd) && (f.reg < 0 || f.reg == reg)) {
            if (f.skip > 0) {
                f.skip--;
                continue;
            }
            if (f.count > 0) {
                f.count--;
            }
            return &f;
        }
    }
    return nullptr;
}

int ReadReg(Chip *chip, RegRecord *rec) {
    uint8_t reg = rec->bytes[0];
    if (IsTrimReg(reg) && !chip->unlocked) {
        chip->locked_reads++;
        rec->bytes[0] = 0;
        return 0;
    }
    rec->bytes[0] = chip->regs[reg];
    return 0;
}

void WriteReg(Chip *chip, const RegRecord &rec, bool refused) {
    uint8_t reg = rec.bytes[0];
    uint8_t value = rec.bytes[1];
    bool applied = !refused;
    if (applied && IsTrimReg(reg) && !chip->unlocked) {
        chip->locked_writes++;
        applied = false;
    }
    if (applied) {
        if (reg == kAozRegAccess) {
            chip->unlocked = value == kAozAccessValue;
        }
        chip->regs[reg] = value;
    }
    if (chip->keep_reg_writes) {
        chip->reg_writes.push_back(ChipRegWrite{chip->now_us, reg, value, applied});
    }
}

}  // namespace

const char *SimCmdName(int cmd) {
    return cmd >= 0 && cmd < kCmdCount ? kCmdNames[cmd] : nullptr;
}

int SimCmdFromName(const char *name) {
    for (int i = 0; i < kCmdCount; i++) {
        if (strcmp(name, kCmdNames[i]) == 0) {
            return i;
        }
    }
    return -1;
}

int SimCmdFromIoctl(uint32_t code) {
    return CmdOfCode(code);
}

void ChipPowerOn(Chip *chip) {
    memcpy(chip->regs, chip->power_on_regs, sizeof chip->regs);
    chip->unlocked = false;
    chip->start_field = ChipAozField(*chip);
}

void ChipSeed(Chip *chip, uint64_t seed) {
    chip->rng = seed;
    chip->have_spare = false;
    chip->noise_state[0] = chip->noise_state[1] = chip->noise_state[2] = 0.0;
}

int ChipAozFieldOf(uint8_t reg23, uint8_t reg24) {
    return GsensorAozField(reg23, reg24);
}

int ChipAgzFieldOf(uint8_t reg25, uint8_t reg26) {
    return GsensorAgzField(reg25, reg26);
}

int ChipAgzField(const Chip &chip) {
    return GsensorAgzField(chip.regs[kAozRegGainLow], chip.regs[kAozRegGainHigh]);
}

double ChipTrimStepG(const Chip &chip) {
    return GsensorTrimStepG(ChipAgzField(chip));
}

double ChipTrimEffectDecode(const Chip &chip) {
    // The chip's own Z moves by one step per unit; seen from the device, a
    // chip mounted upside down (layouts 4..7) moves the other way.
    chip.trim_effect_g = GsensorSensorDir(chip.layout) * (ChipAozField(chip) - chip.start_field) *
                         ChipTrimStepG(chip);
    memcpy(&chip.trim_key_regs, &chip.regs[kAozRegLow], sizeof chip.trim_key_regs);
    chip.trim_key_layout = chip.layout;
    chip.trim_key_start = chip.start_field;
    chip.trim_cached = true;
    return chip.trim_effect_g;
}

int32_t ChipTemperatureReading(double celsius, bool sign_extended) {
    double counts = nearbyint((celsius - 25.0) / 0.586);
    int32_t s = counts < -128.0 ? -128 : counts > 127.0 ? 127 : static_cast<int32_t>(counts);
    return sign_extended ? s : (s & 0xFF);
}

namespace {

// One axis of shaped noise: an AR(1) process whose rms is the axis level and
// whose lag-1 correlation is |corr|, now and then a spike, then the chip's
// output step. |truth| already holds the axis' true value and white noise.
// |innovation| is sqrt(1 - corr^2), the same for every axis.
double ShapedAxis(Chip *chip, int axis, double truth, double innovation) {
    const ChipNoise &n = chip->phys.shaped;
    double level = n.level_g[axis];
    double &state = chip->noise_state[axis];
    state = n.corr * state + innovation * level * FastNormal(chip);
    double v = truth + state;
    if (n.spike_share > 0.0 && Uniform(chip) < n.spike_share) {
        v += (Uniform(chip) < 0.5 ? -n.spike_size : n.spike_size) * level;
    }
    return n.lsb_g > 0.0 ? nearbyint(v / n.lsb_g) * n.lsb_g : v;
}

// |v| plus |n| times white noise on each axis, in counts, as the exact
// deviates make them. A fast deviate's value decides unless it lies so near
// a rounding boundary that the exact one could round the other way; only
// then is the exact one computed.
AccDataRecord WhiteSample(Chip *chip, const double v[3], double n) {
    // How far the exact deviate can move a count: its error, and a few units
    // in the last place of the sum and the product (counts under 2^30).
    const double margin = 0.5 - (n * (kNormalError * kGsensorCountsPerG) + 1e-6);
    int32_t out[3];
    for (int a = 0; a < 3; a++) {
        const double c = (v[a] + n * FastNormal(chip)) * kGsensorCountsPerG;
        const double whole = (c + kRoundingShift) - kRoundingShift;
        if (fabs(c - whole) < margin && fabs(c) < 1e9) {
            out[a] = static_cast<int32_t>(whole);
        } else {
            chip->exact_normals++;
            out[a] = ToCounts(v[a] + n * ExactOfLastNormal(*chip));
        }
    }
    return AccDataRecord{out[0], out[1], out[2]};
}

}  // namespace

AccDataRecord ChipDrawSample(Chip *chip) {
    const ChipPhysics &p = chip->phys;
    const double n = p.noise_g;
    double v[3] = {p.gravity[0] + p.linear[0], p.gravity[1] + p.linear[1],
                   p.gravity[2] + p.linear[2] + ChipResidualG(*chip)};
    if (!p.shaped.on) {
        return n > 0.0 ? WhiteSample(chip, v, n)
                       : AccDataRecord{ToCounts(v[0]), ToCounts(v[1]), ToCounts(v[2])};
    }
    for (int a = 0; a < 3; a++) {
        if (n > 0.0) {
            v[a] += n * FastNormal(chip);
        }
    }
    const double innovation = sqrt(1.0 - p.shaped.corr * p.shaped.corr);
    for (int a = 0; a < 3; a++) {
        v[a] = ShapedAxis(chip, a, v[a], innovation);
    }
    return AccDataRecord{ToCounts(v[0]), ToCounts(v[1]), ToCounts(v[2])};
}

namespace {

inline void ServeStatus(const Chip &chip, void *arg) {
    GsensorStatusRecord rec = {chip.status, chip.status_high};
    memcpy(arg, &rec, sizeof rec);
}

inline void ServeSetData(Chip *chip, const void *arg) {
    memcpy(&chip->last_set, arg, sizeof chip->last_set);
    chip->set_data_count++;
    if (chip->keep_set_data) {
        chip->set_data.push_back(chip->last_set);
    }
}

inline void ServeRaw(Chip *chip, void *arg) {
    chip->last_raw = chip->hold_sample ? chip->held_sample : ChipDrawSample(chip);
    memcpy(arg, &chip->last_raw, sizeof chip->last_raw);
}

// The reading of the last temperature is kept: it changes slowly, if at all.
inline void ServeTemperature(Chip *chip, void *arg) {
    GsensorTemperatureRecord rec;
    if (chip->hold_reading) {
        rec.reading = chip->held_reading;
    } else {
        if (chip->phys.temperature_c != chip->reading_of_c ||
            chip->temperature_signed != chip->reading_signed) {
            chip->reading_of_c = chip->phys.temperature_c;
            chip->reading_signed = chip->temperature_signed;
            chip->reading = ChipTemperatureReading(chip->reading_of_c, chip->reading_signed);
        }
        rec.reading = chip->reading;
    }
    memcpy(arg, &rec, sizeof rec);
}

// The work of a command that did not fail.
int Serve(Chip *chip, int cmd, void *arg) {
    switch (cmd) {
        case kCmdChipInfo:
            memcpy(arg, chip->chip_id, kGsensorChipInfoSize);
            break;
        case kCmdStatus:
            ServeStatus(*chip, arg);
            break;
        case kCmdRaw:
            ServeRaw(chip, arg);
            break;
        case kCmdSetData:
            ServeSetData(chip, arg);
            break;
        case kCmdTemperature:
            ServeTemperature(chip, arg);
            break;
        case kCmdReadReg:
            ReadReg(chip, static_cast<RegRecord *>(arg));
            break;
        case kCmdWriteReg:
            WriteReg(chip, *static_cast<RegRecord *>(arg), false);
            break;
        case kCmdLayout: {
            GsensorLayoutRecord rec = {chip->layout};
            memcpy(arg, &rec, sizeof rec);
            break;
        }
        default:
            break;
    }
    return 0;
}

// Every call that is kept, is not the driver's or may meet a fault. Kept out
// of line so that the common call does not pay for its registers.
__attribute__((noinline)) int SlowIoctl(Chip *chip, uint32_t code, int cmd, void *arg) {
    if (chip->keep_calls) {
        chip->calls.push_back(code);
    }
    if (cmd < 0) {
        return -25;  // -ENOTTY: not a gsensor command
    }
    chip->ioctls[cmd]++;
    int reg = -1;
    if (cmd == kCmdReadReg || cmd == kCmdWriteReg) {
        reg = static_cast<RegRecord *>(arg)->bytes[0];
        if (cmd == kCmdReadReg && chip->keep_calls) {
            chip->reg_reads.push_back(static_cast<uint8_t>(reg));
        }
    }
    int result = 0;
    if (!chip->faults.empty()) {
        if (const ChipFault *f = TakeFault(chip, cmd, reg)) {
            result = f->result;
            if (GsensorFailed(code, result)) {
                chip->failed[cmd]++;
                if (cmd == kCmdWriteReg) {
                    WriteReg(chip, *static_cast<RegRecord *>(arg), true);
                } else if (cmd == kCmdRaw) {
                    // A failed call may leave anything behind: make reliance on it visible.
                    memset(arg, 0x5A, sizeof(AccDataRecord));
                } else if (cmd != kCmdSetData && cmd != kCmdChipInfo) {
                    memset(arg, 0x5A, 4);
                }
                return result;
            }
            // A scripted result that counts as success: the work is done all the same.
        }
    }
    Serve(chip, cmd, arg);
    return result;
}

}  // namespace

int ChipIoctl(Chip *chip, uint32_t code, void *arg) {
    if (chip->keep_calls || !chip->faults.empty()) {
        return SlowIoctl(chip, code, CmdOfCode(code), arg);
    }
    // The calls of every cycle answered here; the rest by Serve.
    switch (code) {
        case GSENSOR_IOCTL_GET_STATUS:
            chip->ioctls[kCmdStatus]++;
            ServeStatus(*chip, arg);
            return 0;
        case GSENSOR_IOCTL_GET_RAW_DATA:
            chip->ioctls[kCmdRaw]++;
            ServeRaw(chip, arg);
            return 0;
        case GSENSOR_IOCTL_GET_TEMPERATURE:
            chip->ioctls[kCmdTemperature]++;
            ServeTemperature(chip, arg);
            return 0;
        case GSENSOR_IOCTL_SET_DATA:
            if (chip->keep_set_data) {
                break;
            }
            chip->ioctls[kCmdSetData]++;
            ServeSetData(chip, arg);
            return 0;
        default:
            break;
    }
    const int cmd = CmdOfCode(code);
    if (cmd < 0) {
        return SlowIoctl(chip, code, cmd, arg);
    }
    chip->ioctls[cmd]++;
    return Serve(chip, cmd, arg);
}

int ChipOpen(Chip *chip, int flags) {
    chip->ioctls[kCmdOpen]++;
    chip->last_open_flags = flags;
    // Only a negative result makes an open fail; a positive one is no answer
    // an open can give, so it is passed over.
    for (ChipFault &f : chip->faults) {
        if (FaultActive(*chip, f, kCmdOpen) && f.result < 0) {
            if (f.count > 0) {
                f.count--;
            }
            chip->failed[kCmdOpen]++;
            return f.result;
        }
    }
    chip->opens++;
    chip->open_fds++;
    return chip->fd;
}

int ChipClose(Chip *chip) {
    chip->closes++;
    chip->open_fds--;
    return 0;
}

void ChipFailCommand(Chip *chip, int cmd, int result, int count, int reg, int skip) {
    // Spent faults go first, so that scripting one call at a time does not
    // grow the list; the live ones keep their order, and with it their say.
    std::vector<ChipFault> &v = chip->faults;
    v.erase(std::remove_if(v.begin(), v.end(), [](const ChipFault &f) { return f.count == 0; }),
            v.end());
    v.push_back(ChipFault{cmd, reg, result, INT64_MIN, INT64_MAX, count, skip});
}

void ChipHoldSample(Chip *chip, const AccDataRecord &rec) {
    chip->hold_sample = true;
    chip->held_sample = rec;
}

void ChipHoldTemperature(Chip *chip, int32_t reading) {
    chip->hold_reading = true;
    chip->held_reading = reading;
}

}  // namespace device
