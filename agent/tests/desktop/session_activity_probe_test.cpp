#include "desktop/logind_session_activity_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "support/fake_desktop.hpp"

namespace norvale::agent {
namespace {

using namespace std::chrono;
using testing::FakeDesktop;

TEST(LogindSessionActivityProbe, IdleTimeFollowsTheSessionsHints) {
    const auto now = platform::WallTime(sys_days(year(2026) / 3 / 1) + hours(10));
    const auto nowMicroseconds = static_cast<qulonglong>(now.time_since_epoch().count());
    platform::testing::FakeWallClock clock(now);
    struct Case {
        const char* name;
        bool idle;
        qulonglong since;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"idle for 1.5 s", true, nowMicroseconds - 1'500'000, 1.5},
        {"active", false, nowMicroseconds - 90'000'000, 0.0},
        {"idle since a time after now", true, nowMicroseconds + 5'000'000, 0.0},
        {"idle without a time of the last input", true, 0, std::nullopt},
    };
    FakeDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    LogindSessionActivityProbe probe(desktop.connect("system"), clock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.setIdle(c.idle, c.since);
        const auto idle = probe.idleDuration();
        ASSERT_EQ(idle.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_DOUBLE_EQ(*idle, *c.expected);
        }
    }
    const auto calls = desktop.calls("GetAll");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front()["path"], "/org/freedesktop/login1/session/auto");
    EXPECT_EQ(calls.front()["arguments"], nlohmann::json::array({"org.freedesktop.login1.Session"}));
}

TEST(LogindSessionActivityProbe, NoLogindOrNoBusGivesNone) {
    platform::testing::FakeWallClock clock;
    {
        FakeDesktop desktop({.login1 = false});
        ASSERT_TRUE(desktop.ready()) << desktop.failure();
        LogindSessionActivityProbe probe(desktop.connect("system"), clock);
        EXPECT_EQ(probe.idleDuration(), std::nullopt);
    }
    auto noBus = QDBusConnection::connectToBus(QString("unix:path=/nonexistent/norvale-bus"), "probe-no-bus");
    {
        LogindSessionActivityProbe probe(noBus, clock);
        EXPECT_EQ(probe.idleDuration(), std::nullopt);
    }
    QDBusConnection::disconnectFromBus("probe-no-bus");
}

}  // namespace
}  // namespace norvale::agent
