// The long still window: still points of one orientation accumulated over up
// to 1000 calls. A drift of more than 0.2 g in Z within the stay pairs the
// current point with an extreme point for the strict solver; 1000 points that
// hardly vary give the offset from this one orientation.
#pragma once

#include <stdint.h>

#include "acccali/float_threshold.h"
#include "acccali/front_end.h"
#include "acccali/solver.h"
#include "acccali/state.h"

namespace acccali {

// The Z share of gravity at the still point, signed by the face (0 counts as
// up).
inline float GzFace(const AccCaliState &s, const AccCaliCall &c) {
    const float root = SqrtF(D(c.gz2));
    return s.face_sign == -1 ? -root : root;
}

// Same orientation as the previous still point: accumulate, look for a pair
// with an extreme point, and evaluate a full long window, whose largest
// variance then replaces c->var_max.
inline __attribute__((always_inline)) void SameOrientation(AccCaliState &s, AccCaliCall *c) {
    const AccPoint &cur = c->mean;
    s.acc_count += 1;
    if (s.acc_count == 1) {
        s.maxz = cur;
        s.minz = cur;
    }
    s.sum_x += cur.x;
    s.sum_y += cur.y;
    s.sum_z += cur.z;
    s.sum_xx += cur.x * cur.x;
    s.sum_yy += cur.y * cur.y;
    s.sum_zz += cur.z * cur.z;
    // Strict: on equal z the earlier point stays the extreme one.
    if (cur.z > s.maxz.z) {
        s.maxz = cur;
    }
    if (cur.z < s.minz.z) {
        s.minz = cur;
    }

    if (s.acc_count > 1) {
        const float above_min = cur.z - s.minz.z;
        const float below_max = s.maxz.z - cur.z;
        const AccPoint *other = nullptr;  // set: s.pair_found, false on entry as between calls
        if (above_min == 0.0f && below_max >= kPairGapF) {  // below_max > 0.2
            s.pair_found = true;
            other = &s.maxz;
        } else if (below_max == 0.0f && above_min >= kPairGapF) {  // above_min > 0.2
            s.pair_found = true;
            other = &s.minz;
        }
        if (other != nullptr) {
            ClearLongWindow(s);
            if (SolveZOffset(*other, cur, s.prev_mean, true, &s.offset_z, &s.face_sign)) {
                HistoryAppend(s);
            }
        }
    }

    if (s.acc_count >= kAccLongWindowPoints) {
        // Unbiased variances of the 1000 points: n = 1000, n (n - 1) = 999000.
        const float n = 1000.0f;
        const float nn1 = 999000.0f;
        const float long_var_x = (n * s.sum_xx - s.sum_x * s.sum_x) / nn1;
        const float long_var_y = (n * s.sum_yy - s.sum_y * s.sum_y) / nn1;
        const float long_var_z = (n * s.sum_zz - s.sum_z * s.sum_z) / nn1;
        const float long_var_max = MaxOfThree(long_var_x, long_var_y, long_var_z);
        c->var_max = long_var_max;
        if (D(long_var_max) < 0.004) {
            s.offset_z = cur.z - GzFace(s, *c);
            // A long stay may extend a history but never start one.
            if (s.hist_count >= 1 && s.hist_count <= kAccHistorySize - 1) {
                s.offset_hist[s.hist_count] = s.offset_z;
                s.hist_count += 1;
            }
        }
        ClearLongWindow(s);
    }
}

}  // namespace acccali
