// zcal-board-codec: what the daemon's AOZ codec makes of the settled offsets
// that zcal-replay finds in the samples the chip server served, compared with
// the bytes the daemon on the virtual board really wrote.
//
//   zcal-replay samples-N.csv | zcal-board-codec LAYOUT programmings.txt N
//
// Each settled offset (code 2) of the replay is paired with the session's
// programmings in order; the codec (ReadAOZReg on the registers the chip
// served to that programming, then GetAOZLowHigh) gives the two bytes. Prints
// one line per programming; exit status 0 when every pair is identical and
// the counts agree, 1 otherwise, 2 for bad input.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "aoz/aoz_internal.h"
#include "gsensor/gsensor.h"
#include "platform/platform_hooks.h"

namespace {

uint8_t g_regs[256];

int RegIoctl(int, uint32_t cmd, void *arg) {
    RegRecord *r = static_cast<RegRecord *>(arg);
    if (cmd == GSENSOR_IOCTL_READ_REG) {
        r->bytes[0] = g_regs[r->bytes[0]];
    }
    return 0;
}

void Quiet(const char *) {}

struct Served {
    unsigned r[4];
    unsigned low;
    unsigned high;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: zcal-board-codec LAYOUT PROGRAMMINGS SESSION < replay-output\n");
        return 2;
    }
    int layout = atoi(argv[1]);
    int session = atoi(argv[3]);
    FILE *pf = fopen(argv[2], "r");
    if (!pf) {
        fprintf(stderr, "zcal-board-codec: cannot open %s\n", argv[2]);
        return 2;
    }
    std::vector<Served> served;
    int s;
    unsigned long sample;
    Served p;
    while (fscanf(pf, "%d %lu %x %x %x %x %x %x", &s, &sample, &p.r[0], &p.r[1], &p.r[2], &p.r[3],
                  &p.low, &p.high) == 8) {
        if (s == session) {
            served.push_back(p);
        }
    }
    fclose(pf);

    PlatHooks hooks = {};
    hooks.ioctl = RegIoctl;
    hooks.log = Quiet;
    PlatSetHooks(&hooks);
    AccAozState.sensor_dir = layout >= 4 && layout <= 7 ? -1 : 1;

    char line[256];
    size_t k = 0;
    bool same = true;
    if (!fgets(line, sizeof line, stdin) || strncmp(line, "code,", 5) != 0) {
        fprintf(stderr, "zcal-board-codec: no zcal-replay output on stdin\n");
        return 2;
    }
    while (fgets(line, sizeof line, stdin)) {
        char *end;
        long code = strtol(line, &end, 10);
        if (code != 2 || *end != ',') {
            continue;
        }
        strtod(end + 1, &end);  // offset_z
        float settled = strtof(end + 1, &end);
        if (k >= served.size()) {
            printf("settled offset %zu: %a g but no programming served\n", k + 1,
                   static_cast<double>(settled));
            same = false;
            k++;
            continue;
        }
        const Served &sv = served[k];
        for (int i = 0; i < 4; i++) {
            g_regs[0x23 + i] = static_cast<uint8_t>(sv.r[i]);
        }
        ReadAOZReg(1);
        GetAOZLowHigh(settled);
        unsigned low = static_cast<unsigned>(AccAozState.AOZ_low) & 0xFF;
        unsigned high = static_cast<unsigned>(AccAozState.AOZ_high) & 0xFF;
        bool ok = low == sv.low && high == sv.high;
        same = same && ok;
        printf(
            "programming %zu: settled %a g on 0x23=0x%02X 0x24=0x%02X: codec 0x%02X 0x%02X, "
            "written 0x%02X 0x%02X %s\n",
            k + 1, static_cast<double>(settled), sv.r[0], sv.r[1], low, high, sv.low, sv.high,
            ok ? "same" : "DIFFERENT");
        k++;
    }
    if (k != served.size()) {
        printf("%zu settled offsets in the replay, %zu programmings served\n", k, served.size());
        same = false;
    }
    return same ? 0 : 1;
}
