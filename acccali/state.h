// The engine's records: its one state record, kept from call to call, and the
// working values of one call, handed from stage to stage.
#pragma once

#include <stdint.h>

#include "acccali/acccali.h"

enum {
    kAccWindowSize = 20,
    kAccHistorySize = 5,
    kAccStillCalls = 10,
    kAccLongWindowPoints = 1000,
};

// Four floats added, multiplied or divided lane by lane, each lane exactly as
// the scalar float operation (one SSE instruction on x86-64; lane by lane in
// VFP registers on 32-bit ARM).
typedef float AccVec4 __attribute__((vector_size(16)));

// Lanes x, y, z of a window slot, or of a sum of slots, and their squares.
struct AccVecPair {
    AccVec4 sum;
    AccVec4 sq;
};

// A point in g: a still point (window means) or one kept in the state.
struct AccPoint {
    float x, y, z;
};

// The engine's whole state. One instance lives for the whole process
// (AccCaliInstance); a reset clears it at the start of an update.
struct AccCaliState {
    int32_t default_face_up;  // +1 or -1, a factor of the first seed
    bool use_default_face;
    bool cali_banner_pending;
    bool reset_pending;

    // Adaptive low-pass filters, per axis.
    float filt_x, filt_y, filt_z;
    float dev_x, dev_y, dev_z;
    float absdev_x, absdev_y, absdev_z;

    // Raw samples in g, a ring of 20 per axis.
    float win_x[kAccWindowSize];
    float win_y[kAccWindowSize];
    float win_z[kAccWindowSize];
    int32_t win_count;
    bool win_full;
    int32_t still_count;

    // Previous still point; all three 0 means none.
    AccPoint prev_mean;

    float offset_z;
    int32_t face_sign;  // +1 Z up, -1 Z down, 0 not known yet
    float offset_hist[kAccHistorySize];
    int32_t hist_count;
    bool seeded_from_default;

    // Long still window: running sums and the two extreme points.
    int32_t acc_count;
    float sum_x, sum_y, sum_z;
    float sum_xx, sum_yy, sum_zz;
    AccPoint maxz;    // the point with the largest z since the long window began
    AccPoint minz;    // and the one with the smallest
    bool pair_found;  // set and consumed within one call

    // Derived from the window, so that a call adds only what it must. The
    // window sums are taken in index order from 0; the ring is rewritten slot
    // by slot in index order, so after slot k is rewritten the in-order sum of
    // slots 0..k is the old sum of slots 0..k-1 plus the new value, exactly.
    // A call then continues the sum over the slots k+1..19 it has not
    // rewritten yet. Lanes 0..2 are x, y, z (lane 3 is 0); each lane is added
    // in index order on its own, so a vector addition makes exactly the three
    // float additions. win_slot[j] holds slot j and its squares, win_pre[j]
    // the in-order sums of slots 0..j-1 and of their squares (so [0] is 0).
    // Valid up to index win_count (all of them on the call that stores
    // nothing) while win_sums_valid is set; otherwise they are rebuilt from
    // win_x, win_y, win_z. Code that writes the window itself (tests) must
    // clear win_sums_valid; process start does.
    AccVecPair win_slot[kAccWindowSize];
    AccVecPair win_pre[kAccWindowSize + 1];
    bool win_sums_valid;
};

// Working values of one AccCaliUpdate call. A local of the call: nothing in
// it outlives the call, and each stage gets it as an argument.
struct AccCaliCall {
    float var_x, var_y, var_z;  // window variances
    float var_max;              // variance level for the output: the largest window
                                // variance, or the long window's on its evaluation
    AccPoint mean;              // still point (window means), after normalisation
    float gz2;                  // share of 1 g^2 left for Z at the still point
};

// The engine's one state record (a static instance in acccali.cpp), for its
// tests, the fuzzer and the benchmarks. The daemon uses only acccali.h.
AccCaliState &AccCaliInstance(void);
