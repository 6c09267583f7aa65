// The board's one door to the simulator's chip model (sim/chip) and scenario
// format (sim/scenario). Everything the chip server and the host probe runner
// need from the model goes through these functions, so that a change of the
// model's API is a change of chip_adapter.cpp alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace board {

// Loads a built-in scenario by name or a scenario file by path, and powers the
// chip on as the scenario describes it (identification, layout, temperature
// format, power-on registers, noise seed). Returns false with |error| set when
// the scenario can't be read.
bool ChipLoad(const char *scenario, std::string *error);

// False, with |error| naming the line, when the loaded scenario restarts,
// reboots or stops the daemon, steps its clock or touches its data folder:
// on the board those are the board's to do, and the chip server would skip
// them.
bool ChipServable(std::string *error);

// Plays the scenario's device and chip events up to |t_us| of scenario time,
// each at its own time, and moves the chip's physics (pose, bias, temperature, noise) to
// |t_us|. Time only goes forward.
void ChipAdvance(int64_t t_us);

// One driver command, answered by the model. Returns the driver's result.
int ChipCommand(uint32_t code, void *arg);

// The command's short name ("status", "writereg", ...), or nullptr for a code
// the driver does not know.
const char *ChipCommandName(uint32_t code);

// What the chip holds and how far it is from a calibrated Z.
int ChipField();                    // AOZ field, -256..255
double ChipStepG();                 // one AOZ unit in g
double ChipResidualG();             // true Z bias plus the trim, g
int ChipLayout();                   // the layout code the driver reports
uint8_t ChipRegister(uint8_t reg);  // a live register, bypassing the trim lock
const char *ChipScenarioName();

}  // namespace board
