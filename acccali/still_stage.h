// The still stage: runs on a call whose last 10 window evaluations were all
// still. It turns the window means into a still point, compares it with the
// previous one (same orientation, orientation change or jump), seeds the
// offset from a first still point, keeps the offset history and settles it.
#pragma once

#include <math.h>
#include <stdint.h>

#include "acccali/float_threshold.h"
#include "acccali/front_end.h"
#include "acccali/long_window.h"
#include "acccali/solver.h"
#include "acccali/state.h"

namespace acccali {

// Settled offset of a full history: the mean of the five entries without the
// largest and the smallest, summed in index order in float.
inline float TrimmedMean(const float (&hist)[kAccHistorySize]) {
    float max = hist[0];
    float min = hist[0];
    float sum = 0.0f;
    for (int i = 0; i < kAccHistorySize; ++i) {
        const float h = hist[i];
        if (h > max) {
            max = h;
        }
        if (h < min) {
            min = h;
        }
        sum += h;
    }
    return ((sum - max) - min) / 3.0f;
}

// The face follows filt_z - offset_z; on 0 it is left as it is.
inline __attribute__((always_inline)) void FaceSignRefresh(AccCaliState &s) {
    const float d = s.filt_z - s.offset_z;
    if (d > 0.0f) {
        s.face_sign = 1;
    } else if (d < 0.0f) {
        s.face_sign = -1;
    }
}

// Closing steps of a still call that compared two points; returns the
// settled offset (0 unless the history settled or a seed is confirmed).
inline __attribute__((always_inline)) float EndStep(AccCaliState &s, const AccCaliCall &c) {
    s.prev_mean = c.mean;

    float settled = 0.0f;
    if (s.hist_count >= kAccHistorySize) {
        settled = TrimmedMean(s.offset_hist);
        s.hist_count = 0;
    }
    // An engine seeded from the default face reports its first history entry
    // as settled: the seed was a guess, the entry is not. Never on the call
    // that settles the history, which has just emptied it.
    if (s.seeded_from_default && s.hist_count > 0) {
        s.seeded_from_default = false;
        settled = s.offset_hist[0];
    }
    FaceSignRefresh(s);
    return settled;
}

// First still point after a reset or an orientation jump: record it and seed
// offset_z from it. Rare, so kept out of line, away from the still path's
// registers.
inline __attribute__((noinline)) void FirstStillPath(AccCaliState &s, const AccCaliCall &c) {
    const AccPoint &mean = c.mean;
    s.prev_mean = mean;

    // With face_sign -1 (possible only after an orientation jump) the signed
    // Z share would point the seed at the opposite face, about 2 g off. Here
    // the face comes from default_face_up or from the sign of mean.z, so the
    // unsigned root is used: the point gives the same offset whatever face
    // the previous orientation had.
    const float gz_face = SqrtF(D(c.gz2));

    if (s.use_default_face) {
        s.seeded_from_default = true;
        // The default face is only a guess for a device that never told us
        // its face (no AOZ file restored). A point that clearly lies on the
        // other face wins: seeding it from the default would put the offset
        // about 2 g off and write back a Z of the wrong sign until the device
        // is turned over.
        const bool other_face =
            (s.default_face_up > 0 && mean.z < 0.0f) || (s.default_face_up < 0 && mean.z > 0.0f);
        if (other_face) {
            s.offset_z = mean.z < 0.0f ? mean.z + gz_face : mean.z - gz_face;
        } else {
            const float face_gz = static_cast<float>(s.default_face_up) * gz_face;
            s.offset_z = mean.z - face_gz;
        }
    } else if (fabs(D(s.filt_x)) < 0.3 && fabs(D(s.filt_y)) < 0.3 && D(c.var_x) < 0.02 &&
               D(c.var_y) < 0.02 && D(c.var_z) < 0.02) {
        // Level and calm: Z carries nearly all of gravity, on the face the
        // sign of mean.z shows.
        if (mean.z < 0.0f) {
            s.offset_z = mean.z + gz_face;
        } else {
            s.offset_z = mean.z - gz_face;
        }
    } else {
        s.offset_z = 0.0f;
    }
    FaceSignRefresh(s);
}

// A new orientation: solve against the previous still point and start the
// long window afresh, whatever the solver found. Rare: kept out of line.
inline __attribute__((noinline)) void OrientationChange(AccCaliState &s, const AccPoint &cur) {
    if (SolveZOffset(s.prev_mean, cur, s.prev_mean, false, &s.offset_z, &s.face_sign)) {
        HistoryAppend(s);
    }
    ClearLongWindow(s);
}

// The still stage, from the window means and variances in *c: normalisation,
// path choice, solver, long window, history, end step. Leaves the still
// point in c->mean and its Z share in c->gz2. Returns false on an orientation
// jump (the call then returns 0 without a result); otherwise *settled is the
// settled offset for the output, and c->var_max the variance level (the long
// window may have replaced it).
inline __attribute__((always_inline)) bool StillStage(AccCaliState &s, AccCaliCall *c,
                                                      float *settled) {
    *settled = 0.0f;

    const float xx = c->mean.x * c->mean.x;
    const float yy = c->mean.y * c->mean.y;
    c->gz2 = (1.0f - xx) - yy;
    if (!(c->gz2 >= 0.0f)) {  // below 0, or not a number: both rare
        if (c->gz2 < 0.0f) {
            // X and Y alone exceed 1 g: scale them just below it.
            const float n = SqrtF(D(xx + yy));
            c->mean.x = F(D(c->mean.x / n) * 0.9999);
            c->mean.y = F(D(c->mean.y / n) * 0.9999);
            c->gz2 = 0.0f;
            ClearLongWindow(s);
        } else {
            return true;  // non-finite means: no still stage
        }
    }

    if (s.prev_mean.x == 0.0f && s.prev_mean.y == 0.0f && s.prev_mean.z == 0.0f) {
        FirstStillPath(s, *c);
        return true;
    }

    const float dz = fabsf(c->mean.z - s.prev_mean.z);
    if (dz < kSameOrientationF) {  // dz <= 0.2
        SameOrientation(s, c);
    } else if (dz < kJumpF) {  // dz <= 2.4
        OrientationChange(s, c->mean);
    } else {
        // Orientation jump: forget the previous point. A NaN distance (a
        // non-finite Z mean) fits none of the three ranges; it is taken as a
        // jump too, so that the next still call starts afresh instead of
        // pairing with a point that can never be compared.
        s.prev_mean = AccPoint{0.0f, 0.0f, 0.0f};
        return false;
    }
    *settled = EndStep(s, *c);
    return true;
}

}  // namespace acccali
