/*
 * Models the gsensor chip for the simulator, so daemon code can run its ioctl calls against it.
 * ChipIoctl maps each ioctl code to a command index and counts the call. A fault scripted with
 * ChipFailCommand and timed against now_us may then replace the result. Otherwise the command is
 * served from the Chip's state: a register file whose AOZ and AGZ registers stay locked until the
 * access value is written, samples built from the physics plus the AOZ trim effect and seeded
 * Gaussian noise, and optionally held samples and temperatures. ChipPowerOn loads the registers
 * and records the starting AOZ field, and ChipSeed fixes the noise sequence.
 */
#include "sim/chip.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "gsensor/registers.h"

namespace sim {

namespace {

// Indexed by the kCmd values: SimCmdName and SimCmdFromName translate through this table, so its
// order must match those constants.
const char *const kCmdNames[kCmdCount] = {
    "open", "chipinfo", "status", "raw", "setdata", "temp", "readreg", "writereg", "layout",
};

// The chip locks the AOZ and AGZ registers until the access value is written.
bool IsTrimReg(uint8_t reg) {
    // Every register number from kAozRegLow to kAozRegGainHigh inclusive counts as locked, not
    // just the four named ones.
    return reg >= kAozRegLow && reg <= kAozRegGainHigh;
}

uint64_t NextRandom(uint64_t *state) {
    // splitmix64: small, fast and the same everywhere for a given seed.
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Normal values come in pairs: the sine half is cached in spare_gauss and returned by the next
// call, so two calls cost one pair of uniform draws.
double Gaussian(Chip *chip) {
    if (chip->have_spare) {
        chip->have_spare = false;
        return chip->spare_gauss;
    }
    // Box-Muller on two uniforms in (0, 1].
    double u1 =
        (static_cast<double>(NextRandom(&chip->rng) >> 11) + 1.0) * (1.0 / 9007199254740992.0);
    // The top 53 bits times 2^-53 give [0, 1); u1's extra 1.0 keeps it above zero so log(u1) stays
    // finite, while u2 only sets the angle and may be zero.
    double u2 = static_cast<double>(NextRandom(&chip->rng) >> 11) * (1.0 / 9007199254740992.0);
    double r = sqrt(-2.0 * log(u1));
    double a = 6.283185307179586 * u2;
    chip->spare_gauss = r * sin(a);
    chip->have_spare = true;
    return r * cos(a);
}

// Scales g by 9807 and rounds to nearest (ties to even in the default mode): 0.5 g gives 4903.5,
// then 4904. Values past the int32 range are clamped rather than cast.
int32_t ToCounts(double g) {
    double c = nearbyint(g * 9807.0);
    if (c >= 2147483647.0) {
        return INT32_MAX;
    }
    if (c <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(c);
}

// A fault is live while count is nonzero (a negative count never runs out) and now_us lies in
// [from_us, until_us).
bool FaultActive(const Chip &chip, const ChipFault &f, int cmd) {
    return f.cmd == cmd && f.count != 0 && chip.now_us >= f.from_us && chip.now_us < f.until_us;
}

// Takes the fault active now for |cmd| (and |reg| for register commands), or
// returns null.
const ChipFault *TakeFault(Chip *chip, int cmd, int reg) {
    // The first live match in list order wins; a fault that is still skipping lets the call pass
    // and leaves later faults in the list free to match it.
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
    // A locked trim read still succeeds, but it yields 0 and is counted in locked_reads.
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
    // A refused write (the ioctl failed) or a locked trim write leaves the registers untouched,
    // yet it is still logged, with applied false.
    if (applied && IsTrimReg(reg) && !chip->unlocked) {
        chip->locked_writes++;
        applied = false;
    }
    if (applied) {
        // Any applied write to the access register sets the lock: the access value unlocks, and
        // any other value locks again.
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

// Null for an index outside the table.
const char *SimCmdName(int cmd) {
    return cmd >= 0 && cmd < kCmdCount ? kCmdNames[cmd] : nullptr;
}

// -1 for an unknown name; matching is exact and case-sensitive.
int SimCmdFromName(const char *name) {
    for (int i = 0; i < kCmdCount; i++) {
        if (strcmp(name, kCmdNames[i]) == 0) {
            return i;
        }
    }
    return -1;
}

int SimCmdFromIoctl(uint32_t code) {
    switch (code) {
        case GSENSOR_IOCTL_READ_CHIP_INFO:
            return kCmdChipInfo;
        case GSENSOR_IOCTL_GET_STATUS:
            return kCmdStatus;
        case GSENSOR_IOCTL_GET_RAW_DATA:
            return kCmdRaw;
        case GSENSOR_IOCTL_SET_DATA:
            return kCmdSetData;
        case GSENSOR_IOCTL_GET_TEMPERATURE:
            return kCmdTemperature;
        case GSENSOR_IOCTL_READ_REG:
            return kCmdReadReg;
        case GSENSOR_IOCTL_WRITE_REG:
            return kCmdWriteReg;
        case GSENSOR_IOCTL_GET_LAYOUT:
            return kCmdLayout;
        default:
            return -1;
    }
}

// start_field is the reference that ChipTrimEffectG measures AOZ changes against, so it is taken
// from the freshly copied registers, and the chip comes up locked.
void ChipPowerOn(Chip *chip) {
    memcpy(chip->regs, chip->power_on_regs, sizeof chip->regs);
    chip->unlocked = false;
    chip->start_field = ChipAozField(*chip);
}

// Dropping the cached second Gaussian makes the noise after a reseed depend only on |seed|.
void ChipSeed(Chip *chip, uint64_t seed) {
    chip->rng = seed;
    chip->have_spare = false;
}

int ChipAozFieldOf(uint8_t reg23, uint8_t reg24) {
    return GsensorAozField(reg23, reg24);
}

int ChipAgzFieldOf(uint8_t reg25, uint8_t reg26) {
    return GsensorAgzField(reg25, reg26);
}

int ChipAozField(const Chip &chip) {
    return GsensorAozField(chip.regs[kAozRegLow], chip.regs[kAozRegHigh]);
}

int ChipAgzField(const Chip &chip) {
    return GsensorAgzField(chip.regs[kAozRegGainLow], chip.regs[kAozRegGainHigh]);
}

int ChipSensorDir(int32_t layout) {
    return layout >= 4 && layout <= 7 ? -1 : 1;
}

// Each AOZ unit moves Z by (1 + AGZ/32)/16 g: with AGZ 0 that is 0.0625 g, and with AGZ 16 it is
// 0.09375 g.
double ChipTrimStepG(const Chip &chip) {
    return (1.0 + ChipAgzField(chip) / 32.0) / 16.0;
}

double ChipTrimEffectG(const Chip &chip) {
    // The chip's own Z moves by one step per unit; seen from the device, a
    // chip mounted upside down (layouts 4..7) moves the other way.
    return ChipSensorDir(chip.layout) * (ChipAozField(chip) - chip.start_field) *
           ChipTrimStepG(chip);
}

// The zero error left on Z is the modelled bias plus what the AOZ changes since power-on
// contribute, in the device's frame.
double ChipResidualG(const Chip &chip) {
    return chip.phys.bias_g + ChipTrimEffectG(chip);
}

// One count per 0.586 °C around 25 °C, clamped to a signed byte. For example, 20 °C gives -8.53,
// which rounds to -9 and is returned as -9, or as 247 without sign extension.
int32_t ChipTemperatureReading(double celsius, bool sign_extended) {
    double counts = nearbyint((celsius - 25.0) / 0.586);
    int32_t s = counts < -128.0 ? -128 : counts > 127.0 ? 127 : static_cast<int32_t>(counts);
    return sign_extended ? s : (s & 0xFF);
}

// Only Z carries the residual zero error. With noise_g zero no Gaussian is drawn and the random
// state is left alone; otherwise x, y and z each take one draw, in that order.
AccDataRecord ChipDrawSample(Chip *chip) {
    const ChipPhysics &p = chip->phys;
    double n = p.noise_g;
    double zero_error = ChipResidualG(*chip);
    AccDataRecord r;
    r.x = ToCounts(p.gravity[0] + (n > 0.0 ? n * Gaussian(chip) : 0.0));
    r.y = ToCounts(p.gravity[1] + (n > 0.0 ? n * Gaussian(chip) : 0.0));
    r.z = ToCounts(p.gravity[2] + zero_error + (n > 0.0 ? n * Gaussian(chip) : 0.0));
    return r;
}

int ChipIoctl(Chip *chip, uint32_t code, void *arg) {
    int cmd = SimCmdFromIoctl(code);
    // Unknown codes are logged in calls too, before they are refused.
    if (chip->keep_calls) {
        chip->calls.push_back(code);
    }
    if (cmd < 0) {
        return -25;  // -ENOTTY: not a gsensor command
    }
    // Counted before any fault is applied, so ioctls counts attempts, failed ones included.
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
            // When GsensorFailed judges the scripted result a failure, the command's work is
            // skipped. A failed write is still logged as refused, and output buffers are filled
            // with 0x5A bytes instead of keeping the caller's contents.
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
    switch (cmd) {
        case kCmdChipInfo:
            memcpy(arg, chip->chip_id, kGsensorChipInfoSize);
            break;
        case kCmdStatus: {
            GsensorStatusRecord rec = {chip->status, chip->status_high};
            memcpy(arg, &rec, sizeof rec);
            break;
        }
        case kCmdRaw:
            // last_raw keeps exactly what the caller received, whether freshly drawn or held.
            chip->last_raw = chip->hold_sample ? chip->held_sample : ChipDrawSample(chip);
            memcpy(arg, &chip->last_raw, sizeof chip->last_raw);
            break;
        case kCmdSetData:
            memcpy(&chip->last_set, arg, sizeof chip->last_set);
            chip->set_data_count++;
            if (chip->keep_set_data) {
                chip->set_data.push_back(chip->last_set);
            }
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
    return result;
}

int ChipOpen(Chip *chip, int flags) {
    // Counted as an attempt before faults are checked; opens and open_fds count only successful
    // opens.
    chip->ioctls[kCmdOpen]++;
    chip->last_open_flags = flags;
    // Only a negative result makes an open fail; a positive one is no answer
    // an open can give, so it is passed over.
    for (ChipFault &f : chip->faults) {
        // For open, a fault's skip and reg play no part: the first live fault with a negative
        // result fails the open.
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
    // Faults added here are live at every time. A negative count never wears out, and skip lets
    // that many matching calls through before the fault starts firing.
    v.push_back(ChipFault{cmd, reg, result, INT64_MIN, INT64_MAX, count, skip});
}

void ChipHoldSample(Chip *chip, const AccDataRecord &rec) {
    // While hold_sample is set, raw reads return |rec| and draw no noise.
    chip->hold_sample = true;
    chip->held_sample = rec;
}

void ChipHoldTemperature(Chip *chip, int32_t reading) {
    chip->hold_reading = true;
    chip->held_reading = reading;
}

}  // namespace sim
