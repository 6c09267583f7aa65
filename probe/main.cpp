// zcal-probe: the gsensor driver's bring-up report. No arguments.
#include <stdio.h>

#include "probe/probe.h"

int main(int argc, char **) {
    if (argc != 1) {
        fprintf(stderr, "usage: zcal-probe (no arguments; reads /dev/gsensor and the AOZ file)\n");
        return 2;
    }
    return ProbeRun(stdout);
}
