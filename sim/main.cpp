// zcal-sim: the zcal daemon on a desk.
#include <stdio.h>

#include "sim/cli.h"

int main(int argc, char **argv) {
    return sim::SimCliMain(argc, argv, stdout, stderr);
}
