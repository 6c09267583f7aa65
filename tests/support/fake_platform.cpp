/*
 * Builds the tests' simulated device: TestChip and WatchedFiles give the chip and file state that
 * World's constructor installs with log and sleep keeping on. The remaining helpers script chip
 * faults and read back what the chip and the file system recorded.
 */
#include "support/fake_platform.h"

#include <stdio.h>
#include <string.h>

namespace fake {

device::Chip TestChip() {
    device::Chip chip;
    // Zeroed first so that every byte past the copied identifier is zero in the fixed-size field.
    memset(chip.chip_id, 0, sizeof chip.chip_id);
    memcpy(chip.chip_id, GSENSOR_CHIP_ID, kGsensorChipIdLength);
    chip.fd = kFakeDeviceFd;
    chip.status_high = 0x1234;
    device::ChipHoldSample(&chip, AccDataRecord{0, 0, 9807});
    device::ChipHoldTemperature(&chip, 0);
    chip.keep_calls = true;
    chip.keep_set_data = true;
    return chip;
}

device::Files WatchedFiles() {
    device::Files f;
    f.watch = true;
    return f;
}

World::World() {
    chip = TestChip();
    files = WatchedFiles();
    log.keep = true;
    clock.keep_sleeps = true;
}

void FailCommand(device::Chip *chip, uint32_t cmd, int result, int count, int reg, int skip) {
    device::ChipFailCommand(chip, device::SimCmdFromIoctl(cmd), result, count, reg, skip);
}

std::vector<RegRecord> RegWrites(const device::Chip &chip) {
    std::vector<RegRecord> out;
    for (const device::ChipRegWrite &w : chip.reg_writes) {
        if (w.applied) {
            // Writes the chip did not apply are left out; the record's last two bytes are zero.
            out.push_back(RegRecord{{w.reg, w.value, 0, 0}});
        }
    }
    return out;
}

int CountCalls(const device::Chip &chip, uint32_t cmd) {
    int n = 0;
    for (uint32_t c : chip.calls) {
        n += c == cmd;
    }
    return n;
}

std::string FileText(const std::string &path) {
    std::string text;
    return device::ReadWholeFile(path, &text) ? text : "<none>";
}

}  // namespace fake
