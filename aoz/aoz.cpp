// Placeholder AOZ handling that honours the polling loop's contract until the
// register code lands: nothing is restored and nothing is programmed.
#include "aoz/aoz.h"

int32_t StartSensor(int32_t fd) {
    (void)fd;
    return -1;
}

int32_t AccAozHandle(float tmpr, float offset) {
    (void)tmpr;
    (void)offset;
    return -1;
}

void AccAozResetForNewProcess(void) {}
