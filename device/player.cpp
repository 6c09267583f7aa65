#include "device/player.h"

#include "device/catalogue.h"
#include "device/scenario_chip.h"

namespace device {

bool PlayerLoad(Player *p, Device *d, const std::string &name_or_path, std::string *error) {
    p->sc = Scenario();
    if (!LoadScenario(name_or_path, &p->sc, error)) {
        return false;
    }
    d->chip = Chip();
    ChipSetUp(&d->chip, p->sc, p->sc.seed);
    MotionInit(&p->motion, p->sc);
    p->next = 0;
    PlayTo(p, d, 0);
    return true;
}

bool PlayerServable(const Player &p, std::string *error) {
    for (const Event &ev : p.sc.events) {
        if (LayerOf(ev) != Layer::kMotion && LayerOf(ev) != Layer::kChip) {
            *error = std::to_string(ev.line) +
                     ": the chip server plays the device and the chip; restarts, reboots, "
                     "clock steps and the data folder are the board's";
            return false;
        }
    }
    return true;
}

void PlayTo(Player *p, Device *d, int64_t t_us) {
    const std::vector<Event> &evs = p->sc.events;
    // Each event at its own time: the commands come at moments of their own,
    // not on a grid, and a turn's ramp starts when the scenario says.
    while (p->next < evs.size() && evs[p->next].t_us <= t_us) {
        const Event &ev = evs[p->next++];
        if (!MotionApply(&p->motion, ev, ev.t_us)) {
            ChipApplyEvent(&d->chip, ev, ev.t_us);
        }
    }
    MotionUpdate(&p->motion, t_us, &d->chip.phys);
    d->chip.now_us = t_us;
}

}  // namespace device
