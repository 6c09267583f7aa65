// Output composition: tilt estimate, blend, plausibility clamp, not-still
// output and return codes.
#include <math.h>
#include <string.h>

#include "engine_fixture.h"

namespace enginetest {
namespace {

using OutputTest = EngineTest;

// Expected values are the floats the engine's float and double steps give; the
// figures in the comments are those values to 7 significant digits.
TEST_F(OutputTest, EstimateZFromTiltOnEachBranch) {
    struct Case {
        float z, u, s;
        float expected;
    } cases[] = {
        {0.98f, 0.95f, 1.0f, 0.9756794f},     // sqrt(0.95) + 0.05 x 0.02
        {1.02f, 0.95f, 1.0f, 0.9756794f},     // distance to 1 from above
        {-1.02f, 0.95f, -1.0f, -0.9756794f},  // fractional part -0.02
        {-0.98f, 0.95f, -1.0f, -1.0236794f},  // fractional part -0.98, not -0.02
        // 2 x 0.1 + 0.05 x 0.2 from the floats nearest 0.1 and 0.2 rounds to
        // the float just above the one nearest 0.21.
        {0.2f, 0.1f, 1.0f, 0.21000001f},
        {0.2f, 0.1f, 0.0f, -0.19f},      // s = 0 gives the negative sign
        {0.5f, 0.2f, 1.0f, 0.4075742f},  // line segment 0.3825742, f = g picks f
        {0.5f, 0.2f, -1.0f, -0.3575742f},
        {0.98f, -0.95f, 1.0f, 0.9756794f},  // negative u through its magnitude
        {0.98f, 0.95f, NAN, -0.9736794f},   // NaN sign reference: -sqrt(0.95) + 0.001
        // Joints: 2 x 0.15 and the line's end at 0.3 is sqrt(0.3).
        {0.0f, 0.15f, 1.0f, 0.3f},
        // 0.05 x pick in double: in float the sum rounds one unit lower.
        {-0x1.bce6p+0f, 0x1.af7d1ep-7f, 1.0f, -0x1.59f8f8p-7f},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EstimateZFromTilt(c.z, c.u, c.s), c.expected)
            << "z=" << c.z << " u=" << c.u << " s=" << c.s;
    }
    EXPECT_EQ(EstimateZFromTilt(0.0f, 0.3f, 1.0f), static_cast<float>(sqrt(0.3)));
}

TEST_F(OutputTest, EstimateZFromTiltSurvivesValuesBeyondInt32) {
    // A whole float beyond the int32 range is its own truncation: no
    // fractional term, and no undefined conversion.
    EXPECT_EQ(EstimateZFromTilt(3.0e9f, 1.0f, 1.0f), 1.0f);
    EXPECT_EQ(EstimateZFromTilt(-3.0e9f, 1.0f, -1.0f), -1.0f);
    EXPECT_TRUE(isnan(EstimateZFromTilt(NAN, 1.0f, 1.0f)));
}

TEST_F(OutputTest, BlendRunsFromTiltAtLowToRawAtHigh) {
    EXPECT_EQ(Blend(1.0f, 0.97f, 0.004f), 0.985f);
    // Divided by H - L as formed in double, two units above the double
    // nearest 0.0032; dividing by that would give 0x1.f23332p-1.
    EXPECT_EQ(Blend(0x1.e70a36p-1f, 0x1.05aebep+0f, 0x1.2e9254p-8f), 0x1.f2333p-1f);
    // The numerator is summed left to right: (p + tilt x H) - e x L.
    EXPECT_EQ(Blend(0x1.cf4d4ap-1f, 0x1.19771p+0f, 0x1.65ccdp-8f), 0x1.d3ac5ap-1f);

    // Composition with filters at rest (u = 1) and raw z 0.98, offset 0.03:
    // tilt = 1 + 0.05 x 0.02, raw minus offset = 0.95.
    State().filt_z = 1.0f;
    State().offset_z = 0.03f;
    const AccSample s = {0.0f, 0.0f, 0.98f};
    const float tilt = EstimateZFromTilt(0.98f, 1.0f, 0.97f);
    const float raw = 0.98f - 0.03f;
    AccCaliResult r = {};
    struct Case {
        float var_max;
        float expected;
    } cases[] = {
        {0.0024f, tilt},                       // the float 0.0024 is below the double L
        {0.0056f, Blend(raw, tilt, 0.0056f)},  // still below H
        {Next(0.0056f, 1), raw},               // first float at or above H
        {0.5f, raw},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ComposeOutput(State(), s, 0.0f, c.var_max, &r), 1) << c.var_max;
        EXPECT_EQ(r.z_out, c.expected) << c.var_max;
    }
    // Just above L the blend is within rounding of the tilt value, not equal
    // to the raw value.
    const float above_l = Next(0.0024f, 1);
    ComposeOutput(State(), s, 0.0f, above_l, &r);
    EXPECT_EQ(r.z_out, Blend(raw, tilt, above_l));
    EXPECT_LT(fabsf(r.z_out - tilt), 1e-6f);
}

TEST_F(OutputTest, ClampReplacesImplausibleMagnitudeOnlyWhenVeryStill) {
    // Filters at rest, raw (1, 0, 1): tilt value 1.0, magnitude sqrt(2).
    State().filt_z = 1.0f;
    AccCaliResult r = {};
    const AccSample tilted = {1.0f, 0.0f, 1.0f};
    struct Case {
        AccSample sample;
        float var_max;
        float z_out;
    } cases[] = {
        {tilted, 0.0005f, 0.5f}, {tilted, Next(0.001f, -1), 0.5f},
        {tilted, 0.001f, 1.0f},  // the float 0.001 is above the double 0.001
        {tilted, 0.002f, 1.0f},  {{0.0f, 0.0f, 1.0f}, 0.0f, 1.0f},  // magnitude 1
    };
    for (const Case &c : cases) {
        ComposeOutput(State(), c.sample, 0.0f, c.var_max, &r);
        EXPECT_EQ(r.z_out, c.z_out) << c.var_max;
    }
    // Too small: filters tilted to u = 0.01 give a tilt value near 0.02 with a
    // level device's raw x and y of 0.
    State().filt_x = 0.995f;
    const AccSample level = {0.0f, 0.0f, 0.0f};
    ComposeOutput(State(), level, 0.0f, 0.0f, &r);
    EXPECT_EQ(r.z_out, 0.5f);
    ComposeOutput(State(), level, 0.0f, 0.001f, &r);
    EXPECT_LT(r.z_out, 0.03f);
}

// The band's ends in float: the float nearest 0.6 lies above the double 0.6
// and the float nearest 1.4 below the double 1.4, so both are kept; the floats
// beyond them are clamped. Filters give u = 1 - 0.9375^2 = 0.12109375 and a
// tilt value of 2u = 0.2421875 at raw z 0; raw x sets the magnitude.
TEST_F(OutputTest, ClampBandKeepsBothEndsOfTheFloatBand) {
    State().filt_x = 0.9375f;
    State().filt_z = 1.0f;
    struct Case {
        float x;
        float z_out;
    } cases[] = {
        {0x1.190fep-1f, 0.2421875f},   // magnitude 0.6f
        {0x1.190fdcp-1f, 0.5f},        // the float below it
        {0x1.60ff1ep+0f, 0.2421875f},  // magnitude 1.4f
        {0x1.60ff2p+0f, 0.5f},         // the float above it
    };
    for (const Case &c : cases) {
        AccCaliResult r = {};
        const AccSample s = {c.x, 0.0f, 0.0f};
        ComposeOutput(State(), s, 0.0f, 0.0f, &r);
        EXPECT_EQ(r.z_out, c.z_out) << c.x;
    }
}

TEST_F(OutputTest, ReturnCodeFollowsOffsetThenSettledOffset) {
    struct Case {
        float offset_z;
        float settled;
        int32_t code;
    } cases[] = {
        {0.0f, 0.0f, 0},  {0.0f, 0.04f, 0},  {-0.0f, 0.04f, 0}, {NAN, 0.04f, 0},
        {0.02f, 0.0f, 1}, {-0.02f, 0.0f, 1}, {0.02f, 0.04f, 2}, {-0.02f, -0.04f, 2},
    };
    const AccSample s = {0.0f, 0.0f, 1.0f};
    for (const Case &c : cases) {
        State().offset_z = c.offset_z;
        AccCaliResult r = {9.0f, 9.0f, 9.0f};
        EXPECT_EQ(ComposeOutput(State(), s, c.settled, 0.5f, &r), c.code)
            << c.offset_z << " " << c.settled;
        EXPECT_EQ(r.settled_offset, c.settled);
        EXPECT_EQ(memcmp(&r.offset_z, &c.offset_z, sizeof(float)), 0);
    }
}

// The first call after a reset ends in the not-still output. Its filters then
// hold the sample (alpha 1) for any axis of at least 0.01 g, else half of it.
TEST_F(OutputTest, NotStillOutputFromTiltAlone) {
    // Filters at (x02, y02, .) give u = 0.2 exactly in float.
    const float x02 = 0x1.c9e3b4p-1f;
    const float y02 = 0x1.cf7254p-7f;
    struct Case {
        AccSample sample;
        float z_out;
    } cases[] = {
        {{0.0f, 0.0f, 1.0f}, 1.0f},
        {{0.0f, 0.0f, 0.3f}, 1.0f},  // raw z is not used
        {{0.0f, 0.0f, -1.0f}, -1.0f},
        {{0.0f, 0.0f, 0.0f}, -1.0f},  // filt_z = 0 is not positive
        // On the line between (0.15, sqrt 0.15) and (0.3, sqrt 0.3).
        {{x02, y02, 1.0f}, 0.44077307f},
        {{x02, y02, -1.0f}, -0.44077307f},
        {{y02, x02, 1.0f}, 0.44077307f},
        {{1.5f, 0.0f, 1.0f}, 0.5f},  // |u| = 1.25: magnitude sqrt(3.5) > 1.4
        // u formed in double from the widened filters; in float it would be
        // one unit lower, and so would the root.
        {{2049.0f / 9807.0f, 4954.0f / 9807.0f, 1.0f}, 0x1.acba6cp-1f},
    };
    for (const Case &c : cases) {
        AccCaliResetForNewProcess();
        AccCaliResult r = {7.0f, 7.0f, 7.0f};
        EXPECT_EQ(AccCaliUpdate(&c.sample, &r), 0);
        EXPECT_EQ(r.z_out, c.z_out) << c.sample.x << "," << c.sample.y << "," << c.sample.z;
        EXPECT_EQ(r.offset_z, 0.0f);
        EXPECT_EQ(r.settled_offset, 0.0f);
    }
}

}  // namespace
}  // namespace enginetest
