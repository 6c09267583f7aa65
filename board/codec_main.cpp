// zcal-board-codec: what the daemon's AOZ codec makes of the settled offsets
// that zcal-replay finds in the samples the chip server served, compared with
// the bytes the daemon on the virtual board really wrote.
//
//   zcal-replay samples-N.csv | zcal-board-codec LAYOUT programmings.txt N
//
// Each settled offset (code 2) of the replay is paired with the session's
// programmings in order; the daemon's AOZ code (AccAozHandle at 25 C, on a
// simulated chip of that layout holding the registers the chip served to
// that programming) gives the two bytes it writes. Prints
// one line per programming; exit status 0 when every pair is identical and
// the counts agree, 1 otherwise, 2 for bad input.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "aoz/aoz.h"
#include "device/seam.h"
#include "gsensor/registers.h"

namespace {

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

    // The chip of the board's layout; no AOZ file is kept.
    device::Device d;
    d.chip.layout = layout;
    d.files.mode = device::kDataMissing;
    device::Plug(&d);
    AccAozResetForNewProcess();
    StartSensor(d.chip.fd);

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
            d.chip.regs[kAozRegLow + i] = static_cast<uint8_t>(sv.r[i]);
        }
        const bool programmed = AccAozHandle(25.0f, settled) == 1;
        unsigned low = d.chip.regs[kAozRegLow];
        unsigned high = d.chip.regs[kAozRegHigh];
        bool ok = programmed && low == sv.low && high == sv.high;
        same = same && ok;
        printf(
            "programming %zu: settled %a g on 0x23=0x%02X 0x24=0x%02X: codec 0x%02X 0x%02X, "
            "written 0x%02X 0x%02X %s\n",
            k + 1, static_cast<double>(settled), sv.r[0], sv.r[1], low, high, sv.low, sv.high,
            ok ? "same" : "DIFFERENT");
        k++;
    }
    device::Unplug();
    if (k != served.size()) {
        printf("%zu settled offsets in the replay, %zu programmings served\n", k, served.size());
        same = false;
    }
    return same ? 0 : 1;
}
