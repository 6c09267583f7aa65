// Fuzzes the whole daemon (start-up, polling cycles, engine, AOZ handling and
// the AOZ file) with arbitrary driver answers and file-call outcomes.
//
// The input is consumed as the daemon asks: each ioctl takes a result byte and
// then the bytes of what the simulated chip reports for it; each file call
// takes an outcome byte. An exhausted input ends the run. Every run is a
// fresh daemon process on a fresh chip.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "aoz/aoz.h"
#include "daemon/daemon.h"
#include "device/seam.h"
#include "fuzz_input.h"

namespace {

int Result(Input *in) {
    uint8_t r = in->Byte();
    if (r < 200) {
        return 0;
    }
    if (r < 220) {
        return -1 - (r - 200);
    }
    if (r < 240) {
        return 1 + (r - 220);
    }
    return r & 1 ? INT32_MIN : INT32_MAX;
}

// Sets what the chip reports for this call of |cmd| from the input: the bytes
// of the record it fills, in the record's own layout.
void ScriptAnswer(Input *in, device::Chip *chip, int cmd, void *arg) {
    AccDataRecord rec = {0, 0, 0};
    const bool four =
        cmd == device::kCmdStatus || cmd == device::kCmdTemperature || cmd == device::kCmdLayout;
    in->Bytes(&rec, four ? 4 : cmd == device::kCmdRaw ? sizeof rec : 0);
    switch (cmd) {
        case device::kCmdChipInfo:
            memset(chip->chip_id, 0, sizeof chip->chip_id);
            if (in->Byte() < 16) {
                in->Bytes(chip->chip_id, sizeof chip->chip_id);
            } else {
                memcpy(chip->chip_id, GSENSOR_CHIP_ID, kGsensorChipIdLength);
            }
            break;
        case device::kCmdStatus:  // the word, then the upper half
            chip->status = static_cast<int16_t>(rec.x & 0xFFFF);
            chip->status_high = static_cast<int16_t>(static_cast<uint32_t>(rec.x) >> 16);
            break;
        case device::kCmdTemperature:
            device::ChipHoldTemperature(chip, rec.x);
            break;
        case device::kCmdLayout:
            chip->layout = rec.x;
            break;
        case device::kCmdRaw:
            device::ChipHoldSample(chip, rec);
            break;
        case device::kCmdReadReg:
            chip->regs[static_cast<RegRecord *>(arg)->bytes[0]] = in->Byte();
            break;
        case device::kCmdSetData: {
            const AccDataRecord *w = static_cast<const AccDataRecord *>(arg);
            if (w->x != 0 || w->y != 0) {
                abort();  // only Z is ever written back
            }
            break;
        }
        default:
            break;
    }
}

// Every answer of the device comes from the input: each driver command takes
// a result byte and then the bytes of what the chip reports, each file call
// (but a close) an outcome byte, each clock reading a step.
void ScriptFromInput(device::Device *d, Input *in) {
    d->watch.command = [d, in](int fd, int cmd, void *arg) {
        if (cmd == device::kCmdOpen) {
            if (in->Byte() < 8) {
                device::ChipFailCommand(&d->chip, device::kCmdOpen, -2, 1);
            }
            return;
        }
        if (fd != d->chip.fd || cmd < 0) {
            abort();  // only gsensor commands, only on the device the daemon opened
        }
        device::ChipFailCommand(&d->chip, cmd, Result(in), 1);
        ScriptAnswer(in, &d->chip, cmd, arg);
    };
    d->watch.file_fails = [in](device::FileOp, const char *) { return in->Byte() < 24; };
    d->watch.reading = [d, in]() {
        // Mostly steady time with the odd jump of the wall clock.
        uint8_t b = in->Byte();
        d->clock.now_us += b < 250 ? b * 100 : (b & 1 ? 3600000000LL : -3600000000LL);
    };
    d->watch.sleep = [](uint32_t us) {
        if (us != static_cast<uint32_t>(kRawReadBackoffUs) && (us < 1 || us > 19999)) {
            abort();  // pacing never sleeps outside 1..19999 us
        }
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in = {data, size, 0};
    device::Device d;
    d.chip.keep_reg_writes = false;
    d.files.in_memory = true;
    // The AOZ file left by an earlier run, if any: its length, then its bytes.
    size_t len = in.Byte() % 80;
    if (len > 0) {
        std::string &file = d.files.memory[AOZ_FILE_PATH];
        file.resize(len);
        in.Bytes(&file[0], len);
    }
    ScriptFromInput(&d, &in);
    device::Plug(&d);
    DaemonResetForNewProcess();
    static DaemonLoop loop;
    if (DaemonStart(&loop) == 0) {
        for (int i = 0; i < 20000 && !in.Empty(); ++i) {
            DaemonCycle(&loop);
        }
    }
    device::Unplug();
    if (!d.files.memory_open.empty()) {
        abort();  // a file descriptor leaked
    }
    return 0;
}
