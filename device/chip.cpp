#include "device/chip.h"

#include <math.h>
#include <string.h>

#include <algorithm>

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

double Gaussian(Chip *chip) {
    if (chip->have_spare) {
        chip->have_spare = false;
        return chip->spare_gauss;
    }
    // Box-Muller on two uniforms in (0, 1].
    double u1 =
        (static_cast<double>(SimRandom(&chip->rng) >> 11) + 1.0) * (1.0 / 9007199254740992.0);
    double u2 = static_cast<double>(SimRandom(&chip->rng) >> 11) * (1.0 / 9007199254740992.0);
    double r = sqrt(-2.0 * log(u1));
    double a = 6.283185307179586 * u2;
    chip->spare_gauss = r * sin(a);
    chip->have_spare = true;
    return r * cos(a);
}

double Uniform(Chip *chip) {
    return static_cast<double>(SimRandom(&chip->rng) >> 11) * (1.0 / 9007199254740992.0);
}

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
double ShapedAxis(Chip *chip, int axis, double truth) {
    const ChipNoise &n = chip->phys.shaped;
    double level = n.level_g[axis];
    double &state = chip->noise_state[axis];
    state = n.corr * state + sqrt(1.0 - n.corr * n.corr) * level * Gaussian(chip);
    double v = truth + state;
    if (n.spike_share > 0.0 && Uniform(chip) < n.spike_share) {
        v += (Uniform(chip) < 0.5 ? -n.spike_size : n.spike_size) * level;
    }
    return n.lsb_g > 0.0 ? nearbyint(v / n.lsb_g) * n.lsb_g : v;
}

}  // namespace

AccDataRecord ChipDrawSample(Chip *chip) {
    const ChipPhysics &p = chip->phys;
    double n = p.noise_g;
    double zero_error = ChipResidualG(*chip);
    double x = p.gravity[0] + p.linear[0] + (n > 0.0 ? n * Gaussian(chip) : 0.0);
    double y = p.gravity[1] + p.linear[1] + (n > 0.0 ? n * Gaussian(chip) : 0.0);
    double z = p.gravity[2] + p.linear[2] + zero_error + (n > 0.0 ? n * Gaussian(chip) : 0.0);
    if (p.shaped.on) {
        x = ShapedAxis(chip, 0, x);
        y = ShapedAxis(chip, 1, y);
        z = ShapedAxis(chip, 2, z);
    }
    return AccDataRecord{ToCounts(x), ToCounts(y), ToCounts(z)};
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
            chip->last_raw = chip->hold_sample ? chip->held_sample : ChipDrawSample(chip);
            memcpy(arg, &chip->last_raw, sizeof chip->last_raw);
            break;
        case kCmdSetData:
            ServeSetData(chip, arg);
            break;
        case kCmdTemperature: {
            GsensorTemperatureRecord rec = {
                chip->hold_reading
                    ? chip->held_reading
                    : ChipTemperatureReading(chip->phys.temperature_c, chip->temperature_signed)};
            memcpy(arg, &rec, sizeof rec);
            break;
        }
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
    const int cmd = CmdOfCode(code);
    if (cmd < 0 || chip->keep_calls || !chip->faults.empty()) {
        return SlowIoctl(chip, code, cmd, arg);
    }
    chip->ioctls[cmd]++;
    // The calls of every cycle answered here; the rest by Serve.
    if (cmd == kCmdStatus) {
        ServeStatus(*chip, arg);
        return 0;
    }
    if (cmd == kCmdSetData && !chip->keep_set_data) {
        ServeSetData(chip, arg);
        return 0;
    }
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
