// zcal-streamgen: deterministic accelerometer streams in raw counts, the
// input format of zcal-replay.
//
// Every value comes from integer arithmetic (a fixed xorshift generator,
// integer square roots), so a mix and a seed give the same stream on every
// compiler, C library and processor.
#pragma once

#include <stdint.h>

enum { kStreamCountsPerG = 9807 };

struct StreamRow {
    int32_t x;
    int32_t y;
    int32_t z;
    int32_t restart;  // 1: AccCaliRestart before this sample
};

typedef void (*StreamSink)(const StreamRow *row, void *ctx);

// Names of the mixes, ending with a null pointer.
const char *const *StreamMixNames(void);

// One-line description of a mix, or null for an unknown name.
const char *StreamMixDescription(const char *mix);

// Hands every row of the mix to |sink|. Returns the number of rows, or -1 for
// an unknown mix.
int64_t StreamGenerate(const char *mix, uint64_t seed, StreamSink sink, void *ctx);

// Writes the stream as CSV ("x,y,z,restart" header, then "x,y,z" rows, with
// ",1" on the rows that ask for a restart). Returns the number of rows, or -1
// for an unknown mix.
int64_t StreamWriteCsv(const char *mix, uint64_t seed, void *file /* FILE* */);
