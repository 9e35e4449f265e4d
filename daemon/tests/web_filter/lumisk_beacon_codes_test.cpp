#include "web_filter/lumisk_beacon_codes.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace norvale::daemon::lumisk_beacon_codes_test {
namespace {

namespace Beacons = LumiskBeacons;

TEST(LumiskBeaconCodesTest, VersionsKeepOnlyAsciiLettersDigitsMinusAndDot) {
    struct Case {
        std::string_view raw;
        std::string_view expected;
    };
    for (const Case& c : {Case{"1.2.3 (beta)", "1.2.3beta"}, Case{"2.0.1-rc.1", "2.0.1-rc.1"},
                          Case{"ÄÖÜ", "n"}, Case{"", "n"}, Case{" 3_4+5 ", "345"}, Case{"v1.0\n", "v1.0"}}) {
        EXPECT_EQ(Beacons::version(c.raw), c.expected) << c.raw;
    }
}

TEST(LumiskBeaconCodesTest, GapBucketsUseStrictUpperBounds) {
    struct Case {
        std::optional<double> gap;
        std::string_view bucket;
    };
    for (const Case& c : {Case{std::nullopt, "n"}, Case{0, "1m"}, Case{59.9, "1m"}, Case{60, "10m"},
                          Case{599.99, "10m"}, Case{600, "1h"}, Case{3599, "1h"}, Case{3600, "1d"},
                          Case{86399.5, "1d"}, Case{86400, "1dp"}, Case{1e9, "1dp"}}) {
        EXPECT_EQ(Beacons::gapBucket(c.gap), c.bucket) << c.gap.value_or(-1);
    }
}

TEST(LumiskBeaconCodesTest, EveryCodeOfTheWebFilter) {
    struct Case {
        std::string code;
        std::string_view expected;
    };
    const Case cases[] = {
        {Beacons::armed("chrome", "1.0"), "v-lk-on-chrome-v1.0"},
        {Beacons::armed("chrome", "1.2.3 (beta)"), "v-lk-on-chrome-v1.2.3beta"},
        {Beacons::armed("my-browser", ""), "v-lk-on-my_browser-vn"},
        {Beacons::armedCapKey("my-browser"), "v-lk-on-my-browser"},
        {Beacons::recovered("safari", 59.9, "2.1"), "v-lk-back-safari-g1m-v2.1"},
        {Beacons::recovered("brave", std::nullopt, ""), "v-lk-back-brave-gn-vn"},
        {Beacons::recovered("chrome", 86400, "3"), "v-lk-back-chrome-g1dp-v3"},
        {Beacons::recoveredCapKey("my-browser"), "v-lk-back-my-browser"},
        {Beacons::browserPolicy("chrome", true), "v-lk-pol-chrome-1"},
        {Beacons::browserPolicy("brave", false), "v-lk-pol-brave-0"},
        {Beacons::hostUnavailable("chrome"), "v-lk-host-chrome"},
        {Beacons::unsupervisedBlock("safari"), "v-lk-blk-safari"},
        {Beacons::unsupervisedBlock("x y/z"), "v-lk-blk-xyz"},
        {Beacons::fullDiskAccess(true), "v-lk-fda-1"},
        {Beacons::fullDiskAccess(false), "v-lk-fda-0"},
        {Beacons::reenable("already_on"), "v-lk-re-already_on"},
        {std::string(Beacons::xpcRequirementOff), "v-lk-xpc-req"},
        {std::string(Beacons::xpcTimeout), "v-lk-xpc-timeout"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, c.expected);
}

TEST(LumiskBeaconCodesTest, DailyStatusListsBrowsersInOrderAndClampsTheBlockCount) {
    const std::vector<Beacons::BrowserStatus> statuses = {
        {.letter = "s", .installed = "1", .policy = "n", .seenInLastDay = true},
        {.letter = "c", .installed = "1", .policy = "0", .seenInLastDay = false},
        {.letter = "b", .installed = "0", .policy = "0", .seenInLastDay = false},
    };
    struct Case {
        std::int64_t blocks;
        std::string_view expected;
    };
    for (const Case& c : {Case{0, "v-lks-s1n1-c100-b000-x0"}, Case{9, "v-lks-s1n1-c100-b000-x9"},
                          Case{12, "v-lks-s1n1-c100-b000-x9"}, Case{-3, "v-lks-s1n1-c100-b000-x0"},
                          Case{std::numeric_limits<std::int64_t>::max(), "v-lks-s1n1-c100-b000-x9"}}) {
        EXPECT_EQ(Beacons::dailyStatus(statuses, c.blocks), c.expected) << c.blocks;
    }
    EXPECT_EQ(Beacons::dailyStatus({}, 1), "v-lks-x1");
    EXPECT_EQ(Beacons::dailyStatus({{.letter = "c", .installed = "q", .policy = "1", .seenInLastDay = true}}, 2),
              "v-lks-cq11-x2");
}

}  // namespace
}  // namespace norvale::daemon::lumisk_beacon_codes_test
