/*
 * Turns a parsed Scenario into a Chip's starting state, then feeds the chip the scenario's
 * chip-layer events as they fall due. ChipSetUp comes first because it ends by powering on and
 * seeding. Each later ChipApplyEvent call changes the status, faults or registers on top of that
 * state.
 */
#include "device/scenario_chip.h"

#include <stdio.h>
#include <string.h>

namespace device {

void ChipSetUp(Chip *chip, const Scenario &sc, uint64_t seed) {
    // snprintf always writes a terminator, so an id of 20 or more characters first lands as its
    // first 19.
    snprintf(chip->chip_id, sizeof chip->chip_id, "%s", sc.chip_id.c_str());
    // A 20-character id fills the field with no terminator, as a driver may.
    if (sc.chip_id.size() == sizeof chip->chip_id) {
        memcpy(chip->chip_id, sc.chip_id.data(), sizeof chip->chip_id);
    }
    chip->layout = sc.layout;
    chip->temperature_signed = sc.temperature_signed;
    memcpy(chip->power_on_regs, sc.power_on_regs, sizeof chip->power_on_regs);
    ChipPowerOn(chip);
    ChipSeed(chip, seed);
}

bool ChipApplyEvent(Chip *chip, const Event &e, int64_t now) {
    if (LayerOf(e) != Layer::kChip) {
        return false;
    }
    std::visit(Overloaded{
                   [chip](const ev::Status &s) { chip->status = s.word; },
                   [chip, now](const ev::Fault &f) {
                       // A fault whose for_us is not positive lasts until cleared; for example,
                       // for_us 5000000 at now 2000000 ends at 7000000.
                       chip->faults.push_back(ChipFault{f.cmd, f.reg, f.result, now,
                                                        f.for_us > 0 ? now + f.for_us : INT64_MAX});
                   },
                   [chip](const ev::ClearFaults &) { chip->faults.clear(); },
                   [chip](const ev::Reg &r) { chip->regs[r.reg] = r.value; },
                   [](const auto &) {},
               },
               e.what);
    return true;
}

}  // namespace device
