// Internals of the calibration engine, exposed for its tests and desk tools.
// The daemon uses only acccali.h.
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

// The engine's whole state: one process-wide record with static lifetime.
struct AccCaliState {
    int32_t default_face_up;
    int32_t use_default_face;
    int32_t cali_banner_pending;
    int32_t reset_pending;

    // Adaptive low-pass filters, per axis.
    float filt_x, filt_y, filt_z;
    float dev_x, dev_y, dev_z;
    float absdev_x, absdev_y, absdev_z;

    // Raw samples in g, a ring of 20 per axis.
    float win_x[kAccWindowSize];
    float win_y[kAccWindowSize];
    float win_z[kAccWindowSize];
    int32_t win_count;
    int32_t win_full;
    int32_t still_count;

    // Previous still point; all three 0 means none.
    float prev_mean_x, prev_mean_y, prev_mean_z;

    float offset_z;
    int32_t face_sign;
    float offset_hist[kAccHistorySize];
    int32_t hist_count;
    int32_t seeded_from_default;

    // Long still window: running sums and the two extreme points.
    int32_t acc_count;
    float sum_x, sum_y, sum_z;
    float sum_xx, sum_yy, sum_zz;
    float maxz_x, maxz_y, maxz_z;
    float minz_x, minz_y, minz_z;
    int32_t pair_found;

    // Derived from the window, so that a call adds only what it must. The
    // window sums are taken in index order from 0; the ring is rewritten slot
    // by slot in index order, so after slot k is rewritten the in-order sum of
    // slots 0..k is the old sum of slots 0..k-1 plus the new value, exactly.
    // A call then continues the sum over the slots k+1..19 it has not
    // rewritten yet. Lanes 0..2 are x, y, z (lane 3 is 0); each lane is added
    // in index order on its own, so a vector addition makes exactly the three
    // float additions. win_slot[j] holds slot j and its squares, win_pre[j]
    // the in-order sums of slots 0..j-1 and of their squares (so [0] is 0).
    // Valid up to index win_count (all
    // of them on the call that stores nothing) while win_sums_valid is 1;
    // with 0 they are rebuilt from win_x, win_y, win_z. Code that writes the
    // window itself (tests) must set win_sums_valid to 0; process start does.
    AccVecPair win_slot[kAccWindowSize];
    AccVecPair win_pre[kAccWindowSize + 1];
    int32_t win_sums_valid;
};

// Working values of the call in progress. They mean nothing between calls;
// they live here so that SolveZOffset can read the still point.
struct AccCaliCallValues {
    float mean_x, mean_y, mean_z;  // still point, after normalisation
    float gz2;                     // share of 1 g^2 left for Z
    float var_x, var_y, var_z;     // window variances
    float var_max;
};

extern AccCaliState g_acc_cali;
extern AccCaliCallValues g_acc_call;

// Mean of exactly 20 values, summed in index order in float.
float WindowMean(const float (&win)[kAccWindowSize]);

// Sample variance (divisor 19) of exactly 20 values; may be slightly negative.
float WindowVariance(const float (&win)[kAccWindowSize]);

// Z estimated from tilt: magnitude from u = 1 - fx^2 - fy^2, sign from s,
// plus a small fractional term of the raw z.
float EstimateZFromTilt(float z, float u, float s);

// Pairs the reference point with the current still point (g_acc_call.mean_*).
// On acceptance writes offset_z and face_sign and returns true.
bool SolveZOffset(float ref_x, float ref_y, float ref_z, bool strict);

// The still stage for a still point (the window means): normalisation, path
// choice, solver, long window, history, end step. Returns false on an
// orientation jump (the call then returns 0 without a result); otherwise
// *settled and *var_max are what the output composition receives. *var_max
// comes in as the window variance maximum and may be replaced.
bool AccCaliStillStage(float mean_x, float mean_y, float mean_z, float *settled, float *var_max);

// Settled offset of a full history: the mean of the five entries without the
// largest and the smallest, summed in index order in float.
float AccCaliTrimmedMean(const float (&hist)[kAccHistorySize]);

// The blended output for L <= var_max < H: raw-minus-offset e and tilt
// estimate mixed by the window variance.
float AccCaliBlend(float e, float tilt, float var_max);

// Output composition for a call with a full window: fills *result from the
// state and returns the code (0, 1 or 2). Changes no state.
int32_t AccCaliComposeOutput(const AccSample &sample, float settled_offset, float var_max,
                             AccCaliResult *result);
