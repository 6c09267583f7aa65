// Whole stays driven through AccCaliUpdate: turning over builds the offset
// history, a 1000-point stay can add to it, and the fifth entry settles.
//
// Turning over between (0, 0, p) and (0, 0, q) gives the offset
// ((p - 1) + (q + 1)) / 2 or ((p + 1) + (q - 1)) / 2. The points are whole
// 128ths, so every mean, candidate and entry below is exact and the expected
// values can be checked by hand: entries 1, 2, 3, 4 and 10 (/128).
#include <vector>

#include "engine_fixture.h"

namespace enginetest {
namespace {

using HistoryScenarioTest = EngineTest;

struct Step {
    float z;         // the still point (0, 0, z)
    bool long_stay;  // stay there until a 1000-point long window is evaluated
    int32_t code;    // code of the call that ends the step
    int32_t hist_count;
    float offset_z;
    float settled;
};

struct Scenario {
    const char *name;
    std::vector<Step> steps;
};

const float kP0 = 1.0078125f;   // 1 + 1/128
const float kP1 = -0.9921875f;  // -1 + 1/128
const float kP2 = 1.0234375f;   // 1 + 3/128
const float kP3 = -0.9765625f;  // -1 + 3/128
const float kP4 = 1.0390625f;   // 1 + 5/128
const float kP5 = -0.8828125f;  // -1 + 15/128
const float kE1 = 0.0078125f;   // 1/128: first point, level (kP0 - 1), then kP0 -> kP1
const float kE2 = 0.015625f;    // 2/128
const float kE3 = 0.0234375f;   // 3/128
const float kE4 = 0.03125f;     // 4/128
const float kE10 = 0.078125f;   // 10/128: (5/128 + 15/128) / 2

TEST_F(HistoryScenarioTest, FifthEntrySettlesOnItsOwnCallWhateverAddsIt) {
    const Scenario scenarios[] = {
        {"five turnovers",
         {
             {kP0, false, 1, 0, kE1, 0.0f},
             {kP1, false, 1, 1, kE1, 0.0f},
             {kP2, false, 1, 2, kE2, 0.0f},
             {kP3, false, 1, 3, kE3, 0.0f},
             {kP4, false, 1, 4, kE4, 0.0f},
             // (1 + 2 + 3 + 4 + 10 - 10 - 1) / 3 = 3 (/128)
             {kP5, false, 2, 0, kE10, kE3},
             // The history starts again at index 0; nothing settles.
             {kP4, false, 1, 1, kE10, 0.0f},
         }},
        {"fifth entry from a long stay face up",
         {
             {kP0, false, 1, 0, kE1, 0.0f},
             {kP1, false, 1, 1, kE1, 0.0f},
             {kP2, false, 1, 2, kE2, 0.0f},
             {kP3, false, 1, 3, kE3, 0.0f},
             {kP4, false, 1, 4, kE4, 0.0f},
             // kP4 - 1 = 5/128 on the 1000th point settles on that same call:
             // (1 + 2 + 3 + 4 + 5 - 5 - 1) / 3 = 3 (/128).
             {kP4, true, 2, 0, 0.0390625f, kE3},
         }},
        {"long stay face down",
         {
             {kP0, false, 1, 0, kE1, 0.0f},
             {kP1, false, 1, 1, kE1, 0.0f},
             {kP2, false, 1, 2, kE2, 0.0f},
             {kP3, false, 1, 3, kE3, 0.0f},
             // face_sign -1: kP3 - (-1) = 3/128, the fourth entry.
             {kP3, true, 1, 4, kE3, 0.0f},
             // (3 + 5) / 2 = 4; (1 + 2 + 3 + 3 + 4 - 4 - 1) / 3 = 8/3 (/128).
             {kP4, false, 2, 0, kE4, 0x1.555556p-6f},
         }},
    };
    for (const Scenario &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        AccCaliResetForNewProcess();
        AccCaliRestart();
        Feeder f;
        for (size_t i = 0; i < sc.steps.size(); ++i) {
            const Step &st = sc.steps[i];
            SCOPED_TRACE(i);
            f.SetPoint(0.0f, 0.0f, st.z);
            if (st.long_stay) {
                while (State().acc_count < kAccLongWindowPoints - 1) {
                    ASSERT_EQ(f.Call(), 1);
                    ASSERT_EQ(f.result.settled_offset, 0.0f);
                }
                f.Call();
                ASSERT_EQ(State().acc_count, 0);
            } else {
                f.UntilStillOnPoint();
            }
            EXPECT_EQ(f.code, st.code);
            EXPECT_EQ(State().hist_count, st.hist_count);
            EXPECT_EQ(f.result.offset_z, st.offset_z);
            EXPECT_EQ(f.result.settled_offset, st.settled);
            // A settled offset lives for one call only.
            if (st.code == 2) {
                EXPECT_EQ(f.Call(), 1);
                EXPECT_EQ(f.result.settled_offset, 0.0f);
            }
        }
    }
}

}  // namespace
}  // namespace enginetest
