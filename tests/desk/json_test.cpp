// The desk tools' JSON numbers and lines.
#include <gtest/gtest.h>
#include <math.h>

#include "desk/json.h"

namespace desk {
namespace {

// Dumps Number(v, fmt) alone, so each case compares the exact text a JSON line would carry for
// that value.
std::string Num(double v, const char *fmt) {
    return Dump(Number(v, fmt));
}

// The format rounds first, then trailing zeros and a bare point are dropped (360.000 to 360,
// 0.2500 to 0.25); -0.000000 keeps its sign as -0.0, and NaN and infinities become null.
TEST(Json, NumbersAsPrintfRoundsThemInTheirShortestForm) {
    EXPECT_EQ(Num(0.1956321, "%.6g"), "0.195632");
    EXPECT_EQ(Num(2.00001e-05, "%.6g"), "2.00001e-05");
    EXPECT_EQ(Num(25.0, "%.6g"), "25");
    EXPECT_EQ(Num(360.0, "%.3f"), "360");  // printf: 360.000
    EXPECT_EQ(Num(0.25, "%.4f"), "0.25");  // printf: 0.2500
    EXPECT_EQ(Num(21.444, "%.2f"), "21.44");
    EXPECT_EQ(Num(-0.0000004, "%.6f"), "-0.0");  // printf: -0.000000
    EXPECT_EQ(Num(NAN, "%.6g"), "null");
    EXPECT_EQ(Num(-INFINITY, "%.3f"), "null");
}

TEST(Json, LinesKeepTheirKeysInOrderAndSayWhereTheyBreak) {
    Json j;
    j["z"] = "a \"q\" \\ \n\x01";
    j["a"] = nullptr;
    EXPECT_EQ(Dump(j), "{\"z\":\"a \\\"q\\\" \\\\ \\n\\u0001\",\"a\":null}");
    Json back;
    std::string e;
    ASSERT_TRUE(ParseLine(Dump(j), &back, &e)) << e;
    EXPECT_EQ(back, j);
    EXPECT_FALSE(ParseLine("{\"device\":2,", &back, &e));
    // The input is 12 characters long, so column 13 is just past its end, where the object breaks
    // off.
    EXPECT_EQ(0u, e.find("bad JSON at column 13: syntax error")) << e;
    EXPECT_FALSE(ParseLine("[1]", &back, &e));
    EXPECT_EQ(e, "not a JSON object");
}

}  // namespace
}  // namespace desk
