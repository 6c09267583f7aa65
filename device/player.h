// A scenario played on a device without the daemon's processes: the chip set
// up as the scenario describes it, and the scenario's motion and chip events,
// each at its own time, however the device's commands come. The virtual
// board's chip server and zcal-probe-sim play scenarios this way.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "device/device.h"
#include "device/motion.h"
#include "device/scenario.h"

namespace device {

struct Player {
    Scenario sc;
    Motion motion;  // refers to sc's recordings: a Player stays where it was loaded
    size_t next = 0;
};

// Loads a built-in scenario by name or a scenario file by path, sets |d|'s
// chip up as it describes (powered on, noise seeded with its seed) and plays
// it to time 0. False with |error| set when the scenario can't be read.
bool PlayerLoad(Player *p, Device *d, const std::string &name_or_path, std::string *error);

// False, with |error| naming the line, when the scenario restarts, reboots or
// stops the daemon, steps its clock or touches its data folder: a player does
// none of that, so such a scenario would not play as written.
bool PlayerServable(const Player &p, std::string *error);

// Plays the motion and chip events up to |t_us|, each at its own time, and
// moves the chip's physics and its time to |t_us|. Time only goes forward.
void PlayTo(Player *p, Device *d, int64_t t_us);

}  // namespace device
