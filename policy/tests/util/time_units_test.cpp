#include "util/time_units.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace norvale::policy {
namespace {

constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

TEST(LocalOffsetSeconds, KeepsOnlyOffsetsUnderOneDay) {
    struct Case {
        std::int32_t minutes;
        std::int64_t seconds;
    };
    for (const Case c : {Case{0, 0}, Case{120, 7200}, Case{-300, -18000}, Case{1439, 86340}, Case{-1439, -86340},
                         Case{1440, 0}, Case{-1440, 0}, Case{kInt32Max, 0}, Case{kInt32Min, 0},
                         // x 60 is 2^32 - 16 and 2^32 + 16: 32-bit arithmetic would wrap them to -16 and 16.
                         Case{71582788, 0}, Case{-71582788, 0}}) {
        EXPECT_EQ(local_offset_seconds(c.minutes), c.seconds) << c.minutes;
    }
}

TEST(MinutesToSeconds, SaturatesAtTheSigned32BitRange) {
    struct Case {
        std::int64_t minutes;
        std::int32_t seconds;
    };
    for (const Case c : {Case{0, 0}, Case{480, 28800}, Case{-5, -300}, Case{35791394, 2147483640},
                         Case{35791395, kInt32Max}, Case{-35791394, -2147483640}, Case{-35791395, kInt32Min},
                         Case{kInt32Max, kInt32Max}, Case{kInt32Min, kInt32Min},
                         Case{std::numeric_limits<std::int64_t>::max(), kInt32Max}}) {
        EXPECT_EQ(minutes_to_seconds_i32(c.minutes), c.seconds) << c.minutes;
    }
}

TEST(SaturateI32, HoldsSixtyFourBitCountsAtTheSigned32BitRange) {
    struct Case {
        std::int64_t value;
        std::int32_t held;
    };
    for (const Case c : {Case{0, 0}, Case{-7, -7}, Case{kInt32Max, kInt32Max},
                         Case{std::int64_t{kInt32Max} + 1, kInt32Max}, Case{kInt32Min, kInt32Min},
                         Case{std::int64_t{kInt32Min} - 1, kInt32Min},
                         Case{std::numeric_limits<std::int64_t>::min(), kInt32Min}}) {
        EXPECT_EQ(saturate_i32(c.value), c.held) << c.value;
    }
}

}  // namespace
}  // namespace norvale::policy
