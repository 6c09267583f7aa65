// Inside the AOZ subsystem: its one state record and the register and file
// steps that StartSensor and AccAozHandle are built from. Exposed for the
// subsystem's own tests and its fuzzer.
#pragma once

#include <stdint.h>

#include "gsensor/registers.h"

// Temporary file that a save goes through, in the same directory as the AOZ
// file so that the final rename replaces it in one step.
#define AOZ_FILE_TMP_PATH "/data/misc/lookupaoz.dat.tmp"
#define AOZ_FILE_DIR "/data/misc"

// Upper bound of one read of the AOZ file.
enum { kAozFileReadMax = 50 };

struct AccAozState {
    int32_t aoz_fd;         // device descriptor kept by StartSensor
    int32_t sensor_layout;  // mounting layout code from the driver
    int32_t sensor_dir;     // +1 or -1, applied to the offset before conversion
    float preTmpr;          // degrees C of the last programming attempt or of the file
    int32_t AOZ_low;        // byte destined for register 0x23
    int32_t AOZ_high;       // byte destined for register 0x24
    uint8_t reg23;          // registers 0x23..0x26 as the last ReadAOZReg read them
    uint8_t reg24;
    uint8_t reg25;
    uint8_t reg26;
    int32_t AOZ_initial;     // AOZ field the chip held, -256..255
    int16_t AGZ_value;       // AGZ field, -16..15
    float aoz_delta;         // offset in AOZ units, unrounded
    int16_t aoz_delta_code;  // aoz_delta rounded half away from zero (low 16 bits)
    uint16_t aoz_code;       // new AOZ field as a 9-bit two's-complement pattern
};

// The subsystem's one state record (a static instance in aoz.cpp), for the
// register steps, its tests and the fuzzer. Nothing else touches it: the
// daemon and the tools use aoz.h.
AccAozState &AccAozInstance(void);

// Writes 0xA7 to register 0x0E, as every register access sequence must begin.
// Returns 1, or -1 after logging the failure.
int32_t AozAccessStep(int32_t fd);

// Reads one register into |value|; on failure logs |fail_fmt| with the
// command's result and returns -1, leaving |value| alone. Returns 1 otherwise.
int32_t AozReadReg(int32_t fd, uint8_t reg, const char *fail_fmt, uint8_t *value);

// Reads registers 0x23..0x26 and decodes AOZ_initial and AGZ_value.
int32_t ReadAOZReg(int32_t fd);

// Computes AOZ_low and AOZ_high from |offset| (g) and the last ReadAOZReg.
void GetAOZLowHigh(float offset);

// Writes AOZ_low to register 0x23 and AOZ_high to register 0x24. When the
// write of 0x24 fails, 0x23 is written back to |prev_reg23|, the value it held
// before, so that the chip never keeps half of a programming.
int32_t WriteAOZReg(int32_t fd, uint8_t prev_reg23);

// Loads preTmpr, AOZ_low and AOZ_high from the AOZ file. Returns 1 when the
// file was read, -1 (after logging why) when it could not be.
int32_t LoadAOZData(void);

// Replaces the AOZ file with one line holding |tmpr|, AOZ_low and AOZ_high.
// Either the old line or the new one survives any failure or crash. Returns 1
// when the new line is in place, -1 otherwise; logs the save line either way.
int32_t SaveAOZData(float tmpr);

// Register byte from a value loaded from the file: truncated toward zero to an
// unsigned 32-bit number (negative and NaN give 0, too large gives all ones),
// low 8 bits kept.
int32_t AozByteFromFile(float value);

// A float rounded by truncation to int32, saturated at the limits, NaN giving 0.
int32_t AozTruncToInt32(float value);
