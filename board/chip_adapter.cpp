#include "board/chip_adapter.h"

#include <string.h>

#include "sim/chip.h"
#include "sim/scenario.h"

namespace board {

namespace {

sim::Chip g_chip;
sim::Scenario g_scenario;

}  // namespace

bool ChipLoad(const char *scenario, std::string *error) {
    g_scenario = sim::Scenario();
    if (!sim::LoadScenario(scenario, &g_scenario, error)) {
        return false;
    }
    g_chip = sim::Chip();
    // The identification may fill all 20 bytes with no terminator.
    memset(g_chip.chip_id, 0, sizeof g_chip.chip_id);
    memcpy(g_chip.chip_id, g_scenario.chip_id.data(),
           g_scenario.chip_id.size() < sizeof g_chip.chip_id ? g_scenario.chip_id.size()
                                                             : sizeof g_chip.chip_id);
    g_chip.layout = g_scenario.layout;
    g_chip.temperature_signed = g_scenario.temperature_signed;
    memcpy(g_chip.power_on_regs, g_scenario.power_on_regs, sizeof g_chip.power_on_regs);
    sim::ChipPowerOn(&g_chip);
    sim::ChipSeed(&g_chip, g_scenario.seed);
    ChipAdvance(0);
    return true;
}

void ChipAdvance(int64_t t_us) {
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
