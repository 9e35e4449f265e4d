#include "lock_clock/logind_user_activity_probe.hpp"

#include <gtest/gtest.h>

#include "fake_login_session_reader.hpp"

namespace norvale::daemon {
namespace {

using platform::LoginSession;

class FixedUptime final : public platform::UptimeClock {
public:
    double uptimeSeconds() const override { return seconds; }
    double seconds = 1000.0;
};

LoginSession desktop(std::uint32_t uid, bool active, std::string seat = "seat0") {
    return {.id = std::to_string(uid), .uid = uid, .userName = "u", .seat = std::move(seat), .type = "wayland",
            .sessionClass = "user", .state = active ? "active" : "online", .active = active};
}

class LogindUserActivityProbeTest : public ::testing::Test {
protected:
    testing::FakeLoginSessionReader reader;
    FixedUptime uptime;
    LogindUserActivityProbe probe{reader, uptime};
};

TEST_F(LogindUserActivityProbeTest, NeverNamesAProcessInFront) {
    reader.sessions_ = std::vector<LoginSession>{desktop(1001, true)};
    EXPECT_EQ(probe.foregroundProcessId(), std::nullopt);
}

TEST_F(LogindUserActivityProbeTest, IdleTimeOfTheSessionInFront) {
    struct Case {
        const char* name;
        std::optional<std::vector<LoginSession>> sessions;
        std::optional<double> expected;
    };
    auto idle = [](LoginSession s, bool hint, std::uint64_t sinceMicros) {
        s.idleHint = hint;
        s.idleSinceHintMonotonic = sinceMicros;
        return s;
    };
    const Case cases[] = {
        {"no manager", std::nullopt, std::nullopt},
        {"nobody logged in", std::vector<LoginSession>{}, std::nullopt},
        {"nobody in front", std::vector{idle(desktop(1001, false), true, 1)}, std::nullopt},
        {"active on another seat", std::vector{idle(desktop(1001, true, "seat1"), true, 1)}, std::nullopt},
        {"not idle", std::vector{idle(desktop(1001, true), false, 400'000'000)}, 0.0},
        {"idle since 998.5 s", std::vector{desktop(1002, false), idle(desktop(1001, true), true, 998'500'000)}, 1.5},
        {"idle, since unknown", std::vector{idle(desktop(1001, true), true, 0)}, std::nullopt},
        {"idle since a later time", std::vector{idle(desktop(1001, true), true, 2'000'000'000)}, 0.0},
    };
    for (const auto& c : cases) {
        reader.sessions_ = c.sessions;
        EXPECT_EQ(probe.idleDuration(), c.expected) << c.name;
    }
}

TEST_F(LogindUserActivityProbeTest, ConsoleUserComesFromTheManagerAndFromItsRecordsOnlyWhenItCannotBeAsked) {
    reader.recordsUser_ = 1005;
    reader.sessions_ = std::vector{desktop(1001, false), desktop(1002, true)};
    EXPECT_EQ(probe.getConsoleUserUid(), 1002u);

    reader.sessions_ = std::vector{desktop(1001, false)};  // nobody in front: no further look
    EXPECT_EQ(probe.getConsoleUserUid(), std::nullopt);
    // A text console in front counts; a remote shell is not at the screen.
    LoginSession textConsole = desktop(1003, true);
    textConsole.type = "tty";
    LoginSession remote = desktop(1004, true, "");
    remote.type = "unspecified";
    reader.sessions_ = std::vector{remote, textConsole};
    EXPECT_EQ(probe.getConsoleUserUid(), 1003u);
    reader.sessions_ = std::vector{remote};
    EXPECT_EQ(probe.getConsoleUserUid(), std::nullopt);
    reader.sessions_ = std::vector<LoginSession>{};
    EXPECT_EQ(probe.getConsoleUserUid(), std::nullopt);

    reader.sessions_ = std::nullopt;
    EXPECT_EQ(probe.getConsoleUserUid(), 1005u);
    reader.recordsUser_ = std::nullopt;
    EXPECT_EQ(probe.getConsoleUserUid(), std::nullopt);
}

}  // namespace
}  // namespace norvale::daemon
