// zcald: keeps the accelerometer's Z axis calibrated for as long as it runs.
// No arguments, no environment, no configuration: everything is in the loop.
#include "daemon/daemon.h"

int main() {
    return DaemonMain();
}
