#include "board/chip_adapter.h"

#include <stddef.h>

#include "sim/chip.h"
#include "sim/motion.h"
#include "sim/scenario.h"
#include "sim/scenario_chip.h"

namespace board {

namespace {

sim::Chip g_chip;
sim::Scenario g_scenario;
sim::Motion g_motion;
size_t g_next_event = 0;

// Events that restart, reboot or stop the daemon, or act on its clock or its
// data folder: on the board the plan in board/guest/init does those for real.
bool ChipServerPlays(sim::EventKind kind) {
    switch (kind) {
        case sim::kEvDataDir:
        case sim::kEvRestart:
        case sim::kEvReboot:
        case sim::kEvStop:
        case sim::kEvClock:
        case sim::kEvWork:
            return false;
        default:
            return true;
    }
}

}  // namespace

bool ChipLoad(const char *scenario, std::string *error) {
    g_scenario = sim::Scenario();
    if (!sim::LoadScenario(scenario, &g_scenario, error)) {
        return false;
    }
    g_chip = sim::Chip();
    sim::ChipSetUp(&g_chip, g_scenario, g_scenario.seed);
    sim::MotionInit(&g_motion, g_scenario);
    g_next_event = 0;
    ChipAdvance(0);
    return true;
}

bool ChipServable(std::string *error) {
    for (const sim::Event &ev : g_scenario.events) {
        if (!ChipServerPlays(ev.kind)) {
            *error = std::to_string(ev.line) +
                     ": the chip server plays the device and the chip; restarts, reboots, "
                     "clock steps and the data folder are the board's";
            return false;
        }
    }
    return true;
}

void ChipAdvance(int64_t t_us) {
    const std::vector<sim::Event> &evs = g_scenario.events;
    // Each event at its own time: the commands come at moments of their own,
    // not on a grid, and a turn's ramp starts when the scenario says.
    while (g_next_event < evs.size() && evs[g_next_event].t_us <= t_us) {
        const sim::Event &ev = evs[g_next_event++];
        if (!sim::MotionApply(&g_motion, ev, ev.t_us)) {
            sim::ChipApplyEvent(&g_chip, ev, ev.t_us);
        }
    }
    sim::MotionUpdate(&g_motion, t_us, &g_chip.phys);
    g_chip.now_us = t_us;
}

int ChipCommand(uint32_t code, void *arg) {
    return sim::ChipIoctl(&g_chip, code, arg);
}

const char *ChipCommandName(uint32_t code) {
    return sim::SimCmdName(sim::SimCmdFromIoctl(code));
}

int ChipField() {
    return sim::ChipAozField(g_chip);
}

double ChipStepG() {
    return sim::ChipTrimStepG(g_chip);
}

double ChipResidualG() {
    return sim::ChipResidualG(g_chip);
}

int ChipLayout() {
    return g_chip.layout;
}

uint8_t ChipRegister(uint8_t reg) {
    return g_chip.regs[reg];
}

const char *ChipScenarioName() {
    return g_scenario.name.c_str();
}

}  // namespace board
