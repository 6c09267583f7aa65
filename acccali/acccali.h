// AccCali: the online Z-offset calibration engine. One process-wide instance,
// called once per sample from the polling loop.
#pragma once

#include <stdint.h>

// One accelerometer sample in g (raw counts / 9807).
struct AccSample {
    float x;
    float y;
    float z;
};

// What the engine reports after each call. Owned by the caller and kept from
// call to call: a call that ends in an orientation jump leaves it untouched.
struct AccCaliResult {
    float offset_z;        // current Z offset estimate, g
    float settled_offset;  // offset settled on this call, else 0
    float z_out;           // corrected Z, g
};

// Feeds one sample. Returns 0 (no estimate yet), 1 (estimate, nothing settled)
// or 2 (result->settled_offset holds an offset to program into the chip).
int32_t AccCaliUpdate(const AccSample *sample, AccCaliResult *result);

// Asks the engine to clear its state at the start of its next update.
void AccCaliRestart(void);

// Sets the face (+1 up, -1 down) assumed for the very first still point.
int32_t SetDefaultFaceUp(int32_t value);

// Returns the engine to its process-start values, as a new daemon process
// would find it. For the simulator's daemon restarts and for tests.
void AccCaliResetForNewProcess(void);
