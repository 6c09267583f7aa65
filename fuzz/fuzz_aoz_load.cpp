// Fuzzes the AOZ file loader and the start-up restore with arbitrary file
// contents: the whole input is the file. The chip's preserved register bits
// come from the first and last bytes, so both restore and delete are reached.
//
// Checked on every input: the file is read once and never beyond 50 bytes, a
// non-empty file always loads, the register values are bytes, the restore
// writes exactly the loaded values, the file is deleted exactly when the
// preserved bits differ or its temperature is no chip's (not a number from
// -40 to 125 C), and every descriptor is closed.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aoz/aoz.h"
#include "aoz/aoz_internal.h"
#include "device/seam.h"
#include "gsensor/gsensor.h"
#include "gsensor/registers.h"

namespace {

// Start-up only ever reads the AOZ file (one open, one bounded read, one
// close) and may delete it; it only ever reads the layout and the registers.
void CheckCalls(const device::Device &d) {
    for (const device::FileCall &c : d.files.calls) {
        if (c.path != AOZ_FILE_PATH || c.op == device::FileOp::kWrite ||
            c.op == device::FileOp::kFsync || c.op == device::FileOp::kRename ||
            (c.op == device::FileOp::kOpen && (c.flags & O_ACCMODE) != O_RDONLY) ||
            (c.op == device::FileOp::kRead && c.bytes > kAozFileReadMax)) {
            abort();
        }
    }
    if (d.files.CountCalls(device::FileOp::kOpen) != 1 ||
        d.files.CountCalls(device::FileOp::kRead) != 1 ||
        d.files.CountCalls(device::FileOp::kClose) != 1 ||
        d.files.CountCalls(device::FileOp::kRemove) > 1 || !d.files.open.empty() ||
        d.chip.closes != 0) {
        abort();
    }
    for (uint32_t code : d.chip.calls) {
        if (code != GSENSOR_IOCTL_GET_LAYOUT && code != GSENSOR_IOCTL_READ_REG &&
            code != GSENSOR_IOCTL_WRITE_REG) {
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t chip23 = size > 0 ? data[0] : 0;
    const uint8_t chip24 = size > 0 ? data[size - 1] : 0;
    device::Device d;
    d.chip.power_on_regs[kAozRegLow] = chip23;
    d.chip.power_on_regs[kAozRegHigh] = chip24;
    device::ChipPowerOn(&d.chip);
    d.chip.keep_calls = true;
    d.files.in_memory = true;
    d.files.watch = true;
    d.files.memory[AOZ_FILE_PATH].assign(reinterpret_cast<const char *>(data), size);
    device::Plug(&d);
    AccAozResetForNewProcess();

    const int32_t r = StartSensor(d.chip.fd);
    device::Unplug();
    CheckCalls(d);
    const bool removed = d.files.CountCalls(device::FileOp::kRemove) == 1;
    const AccAozState &s = AccAozInstance();
    if (s.AOZ_low < 0 || s.AOZ_low > 255 || s.AOZ_high < 0 || s.AOZ_high > 255) {
        abort();
    }
    if (size == 0) {
        if (r != -1 || s.AOZ_low != 0 || s.AOZ_high != 0 || s.preTmpr != 0.0f || removed) {
            abort();  // an empty file loads nothing and stays
        }
    } else {
        // The temperature as the loader sees it: the first number of the
        // first 50 bytes.
        char text[kAozFileReadMax + 1] = {};
        memcpy(text, data, size < kAozFileReadMax ? size : kAozFileReadMax);
        float t = 0.0f;
        (void)sscanf(text, "%f", &t);
        const bool t_fits = t >= -40.0f && t <= 125.0f;
        if (!t_fits && s.preTmpr != 0.0f) {
            abort();  // a file that does not fit leaves the rule as without one
        }
        const bool match = t_fits && (chip23 & 0x03) == (s.AOZ_low & 0x03) &&
                           (chip24 & 0xF8) == (s.AOZ_high & 0xF8);
        if (match != (r == 1) || match == removed) {
            abort();  // restored exactly when the bits match, deleted otherwise
        }
        const uint8_t *regs = d.chip.regs;
        if (r == 1 && (regs[kAozRegLow] != s.AOZ_low || regs[kAozRegHigh] != s.AOZ_high)) {
            abort();  // the restore writes what was loaded
        }
        if (r != 1 && (regs[kAozRegLow] != chip23 || regs[kAozRegHigh] != chip24)) {
            abort();  // a refused file leaves the chip alone
        }
    }
    if (s.aoz_fd != d.chip.fd) {
        abort();
    }
    return 0;
}
