// The offset solver and the history append that follows each offset it
// accepts.
//
// A still point's X and Y fix the size of gravity's Z share, gz, but not its
// sign, so each point allows two offsets: z - gz if it lay with Z up, z + gz
// if it lay with Z down. Two points in different orientations agree on one
// offset; the solver finds it.
#pragma once

#include <math.h>
#include <stdint.h>

#include "acccali/float_threshold.h"
#include "acccali/state.h"

namespace acccali {

// The four ways to pair the reference point's candidates with the current
// point's, in the order they are tried. The face sign taken on acceptance is
// the current point's face.
enum AccPairing {
    kBothUp,        // ref_minus with cur_minus, face_sign +1
    kRefDownCurUp,  // ref_plus with cur_minus, face_sign +1
    kBothDown,      // ref_plus with cur_plus, face_sign -1
    kRefUpCurDown,  // ref_minus with cur_plus, face_sign -1
    kPairingCount,
};

// Compares the reference point ref with the current still point cur and
// returns true when a pairing is accepted, with its offset in *offset_z and
// its face in *face_sign. A pairing is tried only when no other is closer; it
// needs a distance below 0.08 of the two points' spread, an offset under 1 g
// in magnitude, and its offset must leave both the previous still point prev and cur with a squared
// magnitude strictly between 0.8 and 1.2. In normal mode ref is prev. In strict mode (ref an
// extreme point of the long window) the pairing must also stand clear of the next closest. A later
// pairing accepted too (a tie, possible only in normal mode) overwrites the earlier one.
inline bool SolveZOffset(const AccPoint &ref, const AccPoint &cur, const AccPoint &prev,
                         bool strict, float *offset_z, int32_t *face_sign) {
    const float rxx = ref.x * ref.x;
    const float ryy = ref.y * ref.y;
    const float gz_ref = SqrtF((1.0 - D(rxx)) - D(ryy));
    const float cxx = cur.x * cur.x;
    const float cyy = cur.y * cur.y;
    const float gz_cur = SqrtF((1.0 - D(cxx)) - D(cyy));

    const float ref_minus = ref.z - gz_ref;
    const float ref_plus = ref.z + gz_ref;
    const float cur_minus = cur.z - gz_cur;
    const float cur_plus = cur.z + gz_cur;
    const float spread_sum = fabsf(ref_minus - ref_plus) + fabsf(cur_minus - cur_plus);

    float dist[kPairingCount];
    dist[kBothUp] = fabsf(ref_minus - cur_minus);
    dist[kRefDownCurUp] = fabsf(ref_plus - cur_minus);
    dist[kBothDown] = fabsf(ref_plus - cur_plus);
    dist[kRefUpCurDown] = fabsf(ref_minus - cur_plus);
    const float ref_cand[kPairingCount] = {ref_minus, ref_plus, ref_plus, ref_minus};
    const float cur_cand[kPairingCount] = {cur_minus, cur_minus, cur_plus, cur_plus};
    const int32_t sign[kPairingCount] = {1, 1, -1, -1};

    const double limit_dist = D(spread_sum) * 0.08;
    const double limit_gap = D(spread_sum) * 0.04;
    const float pxx = prev.x * prev.x;
    const float pyy = prev.y * prev.y;
    const float prev_xy = pxx + pyy;
    const float cur_xy = cxx + cyy;

    bool accepted = false;
    for (int i = kBothUp; i < kPairingCount; ++i) {
        // Tried only when no other pairing is closer (ties all qualify).
        const float d = dist[i];
        bool smallest = true;
        float d2 = 0.0f;  // the closest of the other three
        bool have_d2 = false;
        for (int j = kBothUp; j < kPairingCount; ++j) {
            if (j == i) {
                continue;
            }
            if (!(d <= dist[j])) {
                smallest = false;
            }
            if (!have_d2 || dist[j] < d2) {
                d2 = dist[j];
                have_d2 = true;
            }
        }
        if (!smallest) {
            continue;
        }
        if (!(D(d) < limit_dist)) {
            continue;
        }
        // Both the previous and the current point must measure about 1 g
        // with this offset. All bounds are strict.
        const float cand = F(D(ref_cand[i] + cur_cand[i]) * 0.5);
        // A zero-g offset of a full g is a broken chip, not a miscalibrated
        // one, while a wrong face for a near-flat device costs about 2 g: such
        // a pairing (linear acceleration at the ends of a slow sway) is never
        // taken, in either mode.
        if (!(fabsf(cand) < 1.0f)) {
            continue;
        }
        const float pdz = prev.z - cand;
        const float prev_sum = prev_xy + pdz * pdz;
        if (!(D(prev_sum) > 0.8 && D(prev_sum) < 1.2)) {
            continue;
        }
        const float cdz = cur.z - cand;
        const float cur_sum = cur_xy + cdz * cdz;
        if (!(D(cur_sum) > 0.8 && D(cur_sum) < 1.2)) {
            continue;
        }
        if (strict) {
            const float gap = d2 - d;
            if (!(D(gap) > limit_gap && D(d2) > limit_dist)) {
                continue;
            }
        }
        *offset_z = cand;
        *face_sign = sign[i];
        accepted = true;
    }
    return accepted;
}

// An offset the solver accepted enters the history. Between calls the
// history holds at most 4 entries, so there is always room here.
inline void HistoryAppend(AccCaliState &s) {
    if (s.hist_count <= kAccHistorySize - 1) {
        s.offset_hist[s.hist_count] = s.offset_z;
        s.hist_count += 1;
    }
}

}  // namespace acccali
