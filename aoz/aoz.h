// AOZ: the chip's Z zero-offset trim registers, programmed from settled
// offsets and restored at start-up from the AOZ file.
#pragma once

#include <stdint.h>

#define AOZ_FILE_PATH "/data/misc/lookupaoz.dat"

// Runs once, on the first valid sample: reads the layout, passes the default
// face to the engine, keeps |fd| for register access and restores the AOZ
// registers from the AOZ file. Returns 1 when the registers were restored.
int32_t StartSensor(int32_t fd);

// Programs |offset| (g) into the AOZ registers when |tmpr| (degrees C) allows
// it. Returns 1 when the registers were reprogrammed, 0 when the temperature is
// farther from 25 than the last programming's, -1 otherwise.
int32_t AccAozHandle(float tmpr, float offset);

// Returns the AOZ state to its process-start values, as a new daemon process
// would find it. For the simulator's daemon restarts and for tests.
void AccAozResetForNewProcess(void);
