// zcal-fleet: a population of simulated devices, scored.
#include "fleet/fleet.h"

int main(int argc, char **argv) {
    return fleet::FleetMain(argc, argv);
}
