// The chip's side of a scenario: the chip it describes, and the events that
// act on the chip itself (status word, faults, live registers) rather than
// move the device. zcal-sim and the virtual board's chip server both play a
// scenario through these, so that the two never read one differently.
#pragma once

#include <stdint.h>

#include "device/chip.h"
#include "device/scenario.h"

namespace device {

// Configures |chip| as the scenario describes it (identification, layout,
// temperature format, power-on registers), powers it on and seeds its noise.
void ChipSetUp(Chip *chip, const Scenario &sc, uint64_t seed);

// Applies |ev| at |now| when it is the chip's (Layer::kChip: status, fault,
// clear-faults, reg). Returns false, changing nothing, for every other event.
bool ChipApplyEvent(Chip *chip, const Event &ev, int64_t now);

}  // namespace device
