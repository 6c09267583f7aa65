// The chip server's command handling, apart from the CUSE plumbing: which
// buffers each command moves through the kernel, the answer from the chip
// model, and what the server records for the board checks (every register
// write, the start of each programming, GET_STATUS calls, the samples it
// served and where the daemon's engine restarted).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "device/player.h"

namespace board {

// The bytes a command's ioctl carries in each direction, as the real driver
// copies them. READ_CHIP_INFO writes 20 bytes whatever its size field says.
struct IoctlBuffers {
    size_t in;
    size_t out;
};

// False for a code the driver does not know.
bool ChipdBuffers(uint32_t code, IoctlBuffers *buffers);

// One raw sample as served, and whether the daemon's engine restarted before
// it used it: the form zcal-replay reads.
struct ServedSample {
    int32_t x;
    int32_t y;
    int32_t z;
    int restart;
};

// One programming of the trim: the registers the daemon read before it and
// the two bytes it wrote.
struct Programming {
    int session;
    size_t sample;    // index of the sample whose settled offset it carries
    uint8_t read[4];  // 0x23..0x26 as served to the programming's reads
    uint8_t low;
    uint8_t high;
};

// The daemon's cycle period, and the bounds by which the chip server sorts
// the periods between GET_STATUS calls by how far they run over it: up to
// 0.1 ms, 0.4 ms (what a 50 Hz rate within 2 % allows on average), 1 ms,
// 2 ms, and beyond.
constexpr int64_t kCyclePeriodUs = 20000;
enum { kOverrunBuckets = 5 };
constexpr int64_t kOverrunBoundsUs[kOverrunBuckets - 1] = {100, 400, 1000, 2000};

struct Chipd {
    device::Device dev;       // its chip answers the commands
    device::Player player;    // the scenario, played at the times of the calls
    FILE *console = nullptr;  // register writes, programming starts, opens
    int sessions = 0;         // opens so far; each is one daemon process
    int open_now = 0;
    uint64_t status_calls = 0;
    int64_t last_status_us = -1;  // this session's last GET_STATUS
    uint64_t overruns[kOverrunBuckets] = {};
    std::vector<std::vector<ServedSample>> samples;  // per session
    std::vector<Programming> programmings;

    // The register sequence since the last access step.
    bool read_seq[4] = {};
    uint8_t read_val[4] = {};
    bool programming = false;  // an access step after a read of 0x23..0x26 came
    Programming pending = {};
    bool restart_next = false;
};

// Loads a built-in scenario by name or a scenario file by path and sets the
// chip up as it describes. False with |error| set when it can't be read.
bool ChipdLoad(Chipd *d, const char *scenario, std::string *error);

// The device was opened or released.
void ChipdOpen(Chipd *d);
void ChipdRelease(Chipd *d);

// One command whose buffers have arrived: |in| holds buffers.in bytes, |out|
// receives buffers.out bytes. Returns the driver's result. |now_us| is the
// scenario time of the call.
int ChipdCommand(Chipd *d, uint32_t code, const void *in, void *out, int64_t now_us);

// Writes samples-N.csv (one per session, "x,y,z,restart") and
// programmings.txt into |dir|. Returns false when a file can't be written.
bool ChipdWriteRecords(const Chipd &d, const char *dir);

}  // namespace board
