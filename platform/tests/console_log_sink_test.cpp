#include "norvale/platform/console_log_sink.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::platform {
namespace {

TEST(ConsoleLogSinkTest, ShowsEachLineWithTimeLevelAndCategoryAndPassesItOn) {
    CapturingLogSink next;
    std::ostringstream console;
    testing::FakeWallClock clock(WallTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}} +
                                 std::chrono::hours(7) + std::chrono::microseconds(5'250'999));
    ConsoleLogSink sink(next, console, clock);
    Logger("com.norvale.vantor.mr", "service-host", sink).info("Service host is running.");
    Logger("com.norvale.vantor.mr", "policy-loader", sink).error("Local policy load failed: x");

    EXPECT_EQ(console.str(),
              "2026-03-01T07:00:05.250Z info [service-host] Service host is running.\n"
              "2026-03-01T07:00:05.250Z error [policy-loader] Local policy load failed: x\n");
    ASSERT_EQ(next.lines().size(), 2u);
    EXPECT_EQ(next.lines()[1].level, LogLevel::error);
    EXPECT_EQ(next.lines()[1].subsystem, "com.norvale.vantor.mr");
    EXPECT_EQ(next.messages("policy-loader"), std::vector<std::string>{"Local policy load failed: x"});
}

}  // namespace
}  // namespace norvale::platform
