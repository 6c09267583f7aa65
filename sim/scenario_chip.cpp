/*
 * Configures a simulated chip from a scenario and applies the scenario events that act on the chip
 * itself. ChipSetUp copies the id, layout, temperature mode and power-on registers, then powers
 * the chip on and seeds it. ChipApplyEvent handles status, fault and register events and returns
 * false for any other kind.
 */
#include "sim/scenario_chip.h"

#include <stdio.h>
#include <string.h>

namespace sim {

void ChipSetUp(Chip *chip, const Scenario &sc, uint64_t seed) {
    // snprintf cuts a longer id short and always writes a terminator.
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

bool ChipApplyEvent(Chip *chip, const Event &ev, int64_t now) {
    switch (ev.kind) {
        case kEvStatus:
            chip->status = static_cast<int16_t>(ev.i);
            return true;
        case kEvFault:
            // A span of 0 or less sets the end to INT64_MAX, so the fault lasts until a
            // clear-faults event.
            chip->faults.push_back(ChipFault{ev.i, ev.reg, ev.result, now,
                                             ev.span_us > 0 ? now + ev.span_us : INT64_MAX});
            return true;
        case kEvClearFaults:
            chip->faults.clear();
            return true;
        case kEvReg:
            chip->regs[ev.reg] = static_cast<uint8_t>(ev.i);
            return true;
        // Every other kind leaves the chip untouched.
        default:
            return false;
    }
}

}  // namespace sim
