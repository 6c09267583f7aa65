// Unit conversions of the loop: temperature, write-back counts and pacing.
#include <gtest/gtest.h>
#include <math.h>

#include <limits>

#include "daemon/daemon.h"

namespace {

TEST(Temperature, ReadingsInBothEncodings) {
    EXPECT_EQ(DaemonTemperature(0), 25.0f);
    EXPECT_EQ(DaemonTemperature(1), 25.586f);
    EXPECT_EQ(DaemonTemperature(127), 99.422f);
    EXPECT_EQ(DaemonTemperature(0x80), -50.008f);
    EXPECT_EQ(DaemonTemperature(-128), -50.008f);
    EXPECT_EQ(DaemonTemperature(0xFF), 24.414f);
    EXPECT_EQ(DaemonTemperature(-1), 24.414f);
    // Computed in double and rounded once: 25 + 10 * 0.586.
    EXPECT_EQ(DaemonTemperature(10), static_cast<float>(25.0 + 10.0 * 0.586));
}

TEST(Temperature, OutOfRangeReadingsAreDefined) {
    // Not 8-bit readings, but the driver is outside our control: no overflow.
    EXPECT_TRUE(isfinite(DaemonTemperature(INT32_MIN)));
    EXPECT_TRUE(isfinite(DaemonTemperature(INT32_MAX)));
}

TEST(WriteBack, TruncatesTowardZero) {
    EXPECT_EQ(DaemonZToCounts(1.0f), 9807);
    EXPECT_EQ(DaemonZToCounts(0.99999f), 9806);
    EXPECT_EQ(DaemonZToCounts(-0.00001f), 0);
    EXPECT_EQ(DaemonZToCounts(-1.0f), -9807);
    EXPECT_EQ(DaemonZToCounts(0.0f), 0);
    EXPECT_EQ(DaemonZToCounts(0.5f), 4903);  // 4903.5 truncated
}

TEST(WriteBack, SaturatesAndMapsNanToZero) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(DaemonZToCounts(1e30f), INT32_MAX);
    EXPECT_EQ(DaemonZToCounts(-1e30f), INT32_MIN);
    EXPECT_EQ(DaemonZToCounts(inf), INT32_MAX);
    EXPECT_EQ(DaemonZToCounts(-inf), INT32_MIN);
    EXPECT_EQ(DaemonZToCounts(std::numeric_limits<float>::quiet_NaN()), 0);
    // Just inside the range: 218974 g is about 2147478000 counts.
    EXPECT_GT(DaemonZToCounts(218974.0f), 2147470000);
    EXPECT_LT(DaemonZToCounts(218974.0f), INT32_MAX);
    // 219000 g * 9807 is past 2^31.
    EXPECT_EQ(DaemonZToCounts(219000.0f), INT32_MAX);
    EXPECT_EQ(DaemonZToCounts(-219000.0f), INT32_MIN);
}

struct timeval Tv(int64_t sec, int64_t usec) {
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(sec);
    tv.tv_usec = static_cast<suseconds_t>(usec);
    return tv;
}

TEST(Pacing, SleepsOnlyTheRestOfThePeriod) {
    const struct timeval start = Tv(1000, 990000);
    EXPECT_EQ(DaemonPacingSleepUs(start, Tv(1000, 990000)), 0);      // 0 us
    EXPECT_EQ(DaemonPacingSleepUs(start, Tv(1000, 990001)), 19999);  // 1 us
    EXPECT_EQ(DaemonPacingSleepUs(start, Tv(1001, 9999)), 1);        // 19999 us
    EXPECT_EQ(DaemonPacingSleepUs(start, Tv(1001, 10000)), 0);       // 20000 us
    EXPECT_EQ(DaemonPacingSleepUs(start, Tv(1001, 10001)), 0);
    EXPECT_EQ(DaemonPacingSleepUs(start, Tv(1000, 989999)), 0);  // clock stepped back
    EXPECT_EQ(DaemonPacingSleepUs(start, Tv(1000, 995000)), 15000);
}

TEST(Pacing, ClockStepsOfAnySizeNeverSleep) {
    const struct timeval start = Tv(1000, 0);
    EXPECT_EQ(DaemonPacingSleepUs(start, Tv(1000 + 3 * 3600, 5000)), 0);
    EXPECT_EQ(DaemonPacingSleepUs(start, Tv(1000 - 3 * 3600, 5000)), 0);
    // 4294.98 s is 2^32 + 12704 us: a difference that wrapped at 32 bits
    // would look like 12704 us and sleep 7296 us.
    EXPECT_EQ(DaemonPacingSleepUs(start, Tv(1000 + 4294, 980000)), 0);
    EXPECT_EQ(DaemonPacingSleepUs(Tv(INT32_MIN, 0), Tv(INT32_MAX, 999999)), 0);
    EXPECT_EQ(DaemonPacingSleepUs(Tv(INT32_MAX, 999999), Tv(INT32_MIN, 0)), 0);
    if (sizeof(time_t) == 8) {
        EXPECT_EQ(DaemonPacingSleepUs(Tv(INT64_MIN, 0), Tv(INT64_MAX, 0)), 0);
        EXPECT_EQ(DaemonPacingSleepUs(Tv(INT64_MAX, 0), Tv(INT64_MIN, 0)), 0);
    }
}

}  // namespace
