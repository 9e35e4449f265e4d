#include "web_filter/lumisk_beacon_sink.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "../support/manual_time.hpp"
#include "../support/recording_http_client.hpp"

namespace norvale::daemon::lumisk_beacon_sink_test {
namespace {

using namespace std::chrono_literals;
using Codes = std::vector<std::string>;

// A sink whose clock the test sets and whose deliveries it records.
struct SinkHarness {
    platform::WallTime now = platform::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}} + 23h + 59min;
    std::mutex mutex;
    Codes delivered;
    LumiskBeaconSink sink{[this](Codes codes) {
                              std::lock_guard lock(mutex);
                              delivered.insert(delivered.end(), codes.begin(), codes.end());
                          },
                          [this] { return now; }};
};

TEST(LumiskBeaconSinkTest, DeliversEachCodeThreeTimesPerUtcDayAndAgainAfterMidnight) {
    SinkHarness harness;
    for (int i = 0; i < 4; ++i) harness.sink.send("v-lk-xpc-timeout");
    harness.sink.send("v-lk-xpc-req");  // another key has a count of its own
    EXPECT_EQ(harness.delivered, (Codes{"v-lk-xpc-timeout", "v-lk-xpc-timeout", "v-lk-xpc-timeout", "v-lk-xpc-req"}));

    harness.now += 1min;  // 00:00 UTC the next day
    harness.sink.send("v-lk-xpc-timeout");
    EXPECT_EQ(harness.delivered.size(), 5u);
    EXPECT_EQ(harness.delivered.back(), "v-lk-xpc-timeout");
}

TEST(LumiskBeaconSinkTest, AClockSetBackIntoThePreviousDayStartsFreshCounts) {
    SinkHarness harness;
    harness.now += 1h;  // the next day
    for (int i = 0; i < 3; ++i) harness.sink.send("v-lk-fda-1");
    harness.now -= 2h;  // back into the previous day, which already had its counts once
    for (int i = 0; i < 4; ++i) harness.sink.send("v-lk-fda-1");
    EXPECT_EQ(harness.delivered.size(), 6u);
}

TEST(LumiskBeaconSinkTest, CodesThatShareACapKeyShareOneCount) {
    SinkHarness harness;
    harness.sink.send("v-lk-on-chrome-v1.0", "v-lk-on-chrome");
    harness.sink.send("v-lk-on-chrome-v1.1", "v-lk-on-chrome");
    harness.sink.send("v-lk-on-chrome-v1.2", "v-lk-on-chrome");
    harness.sink.send("v-lk-on-chrome-v1.3", "v-lk-on-chrome");
    harness.sink.send("v-lk-on-brave-v1.0", "v-lk-on-brave");
    // The cap key is not a code of its own: the code itself still has its count when sent uncapped.
    harness.sink.send("v-lk-on-chrome-v1.3");
    EXPECT_EQ(harness.delivered, (Codes{"v-lk-on-chrome-v1.0", "v-lk-on-chrome-v1.1", "v-lk-on-chrome-v1.2",
                                        "v-lk-on-brave-v1.0", "v-lk-on-chrome-v1.3"}));
}

TEST(LumiskBeaconSinkTest, EightThreadsSendingOneCodeDeliverExactlyThree) {
    SinkHarness harness;
    std::atomic<bool> go{false};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 100; ++i) harness.sink.send("v-lk-blk-chrome");
            });
        }
        go = true;
    }
    EXPECT_EQ(harness.delivered, (Codes(3, "v-lk-blk-chrome")));
}

TEST(LumiskBeaconSinkTest, UtcDayTextHasNoLeadingZeros) {
    using std::chrono::sys_days;
    using std::chrono::year;
    EXPECT_EQ(LumiskBeaconSink::utcDayText(platform::WallTime{sys_days{year{2026} / 3 / 2}} + 23h + 59min + 59s),
              "2026-3-2");
    EXPECT_EQ(LumiskBeaconSink::utcDayText(platform::WallTime{sys_days{year{2026} / 12 / 31}}), "2026-12-31");
}

TEST(LumiskBeaconSinkTest, TheDaemonsSinkSendsEachCodeAsOneBeaconOverItsSender) {
    testing::ManualTime time;
    testing::RecordingHttpClient http;
    contracts::VantorBeacon beacon{{.origin = contracts::Url::parse("http://127.0.0.1:9"), .component = "mr"}, http,
                                   time, time};
    LumiskBeaconSink sink(beacon);
    sink.send("v-lk-host-chrome");
    ASSERT_TRUE(http.awaitRequests(1));
    EXPECT_EQ(testing::beaconCodes(http.urls()[0]), Codes{"v-lk-host-chrome"});
}

}  // namespace
}  // namespace norvale::daemon::lumisk_beacon_sink_test
