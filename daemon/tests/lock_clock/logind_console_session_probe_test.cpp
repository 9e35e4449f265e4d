#include "lock_clock/logind_console_session_probe.hpp"

#include <gtest/gtest.h>

#include "fake_login_session_reader.hpp"
#include "norvale/platform/logind_session_reader.hpp"
#include "norvale/platform/testing/fake_login_manager.hpp"
#include "norvale/platform/testing/private_bus.hpp"

namespace norvale::daemon {
namespace {

using platform::LoginSession;

LoginSession graphical(std::string id, std::uint32_t uid, std::string type = "x11") {
    return {.id = std::move(id), .uid = uid, .userName = "user" + std::to_string(uid), .seat = "seat0",
            .type = std::move(type), .sessionClass = "user", .state = "online"};
}

TEST(LogindConsoleSessionProbeTest, KeepsOnlyGraphicalSessionsOfPeople) {
    struct Case {
        const char* name;
        std::string type;
        std::string sessionClass;
        bool kept;
    };
    const Case cases[] = {
        {"x11", "x11", "user", true},          {"wayland", "wayland", "user", true},
        {"text console", "tty", "user", false}, {"remote shell", "unspecified", "user", false},
        {"mir", "mir", "user", false},         {"login greeter", "wayland", "greeter", false},
        {"lock screen", "x11", "lock-screen", false}, {"service manager", "x11", "background", false},
    };
    for (const auto& c : cases) {
        LoginSession session = graphical("3", 1001);
        session.type = c.type;
        session.sessionClass = c.sessionClass;
        EXPECT_EQ(LogindConsoleSessionProbe::parse(session).has_value(), c.kept) << c.name;
    }
}

TEST(LogindConsoleSessionProbeTest, ReadsTheFlagsAndTheId) {
    struct Case {
        const char* name;
        LoginSession session;
        ConsoleSession expected;
    };
    auto with = [](LoginSession session, auto change) {
        change(session);
        return session;
    };
    const ConsoleSession plain{.uid = 1001, .userName = "user1001", .loginDone = true, .sessionId = 3};
    const Case cases[] = {
        {"online, not in front", graphical("3", 1001), plain},
        {"active on seat0 is in front", with(graphical("3", 1001), [](auto& s) { s.active = true; s.state = "active"; }),
         ConsoleSession{.uid = 1001, .userName = "user1001", .onConsole = true, .loginDone = true, .sessionId = 3}},
        {"active on another seat is not in front",
         with(graphical("3", 1001), [](auto& s) { s.active = true; s.seat = "seat1"; }), plain},
        {"locked", with(graphical("3", 1001), [](auto& s) { s.lockedHint = true; }),
         ConsoleSession{.uid = 1001, .userName = "user1001", .screenLocked = true, .loginDone = true, .sessionId = 3}},
        {"still opening", with(graphical("3", 1001), [](auto& s) { s.state = "opening"; }),
         ConsoleSession{.uid = 1001, .userName = "user1001", .sessionId = 3}},
        {"closing", with(graphical("3", 1001), [](auto& s) { s.state = "closing"; }),
         ConsoleSession{.uid = 1001, .userName = "user1001", .sessionId = 3}},
        {"a lettered id has no number", graphical("c2", 1001),
         ConsoleSession{.uid = 1001, .userName = "user1001", .loginDone = true}},
        {"an id above 32 bits has no number", graphical("4294967296", 1001),
         ConsoleSession{.uid = 1001, .userName = "user1001", .loginDone = true}},
        {"a signed id has no number", graphical("+3", 1001),
         ConsoleSession{.uid = 1001, .userName = "user1001", .loginDone = true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogindConsoleSessionProbe::parse(c.session), c.expected) << c.name;
    }
}

TEST(LogindConsoleSessionProbeTest, AnUnreadableManagerIsNoListAndNobodyIsAnEmptyOne) {
    testing::FakeLoginSessionReader reader;
    const LogindConsoleSessionProbe probe(reader);
    EXPECT_EQ(probe.sessions(), std::nullopt);
    reader.sessions_ = std::vector<LoginSession>{};
    EXPECT_EQ(probe.sessions(), std::vector<ConsoleSession>{});
    LoginSession tty = graphical("c1", 1001, "tty");
    reader.sessions_ = std::vector<LoginSession>{tty};
    EXPECT_EQ(probe.sessions(), std::vector<ConsoleSession>{});
}

// The reader and the probe together against a login manager served on a bus of the test's own.
class LogindConsoleSessionsOverTheBusTest : public ::testing::Test {
protected:
    platform::testing::PrivateBus bus;
    platform::LogindSessionReader reader{bus.address()};
    LogindConsoleSessionProbe probe{reader};
};

TEST_F(LogindConsoleSessionsOverTheBusTest, NoLoginManagerGivesNoList) {
    EXPECT_EQ(probe.sessions(), std::nullopt);
}

TEST_F(LogindConsoleSessionsOverTheBusTest, NoSessionsGiveAnEmptyList) {
    const platform::testing::FakeLoginManager manager(bus.address(), {});
    EXPECT_EQ(probe.sessions(), std::vector<ConsoleSession>{});
}

TEST_F(LogindConsoleSessionsOverTheBusTest, TwoDesktopsAndATextConsoleGiveTheTwoDesktops) {
    LoginSession front = graphical("2", 1001, "wayland");
    front.active = true;
    front.state = "active";
    LoginSession behind = graphical("7", 1002, "x11");
    behind.lockedHint = true;
    LoginSession text = graphical("c3", 1003, "tty");
    text.seat.clear();
    const platform::testing::FakeLoginManager manager(bus.address(), {front, text, behind});

    EXPECT_EQ(probe.sessions(),
              (std::vector<ConsoleSession>{
                  {.uid = 1001, .userName = "user1001", .onConsole = true, .loginDone = true, .sessionId = 2},
                  {.uid = 1002, .userName = "user1002", .screenLocked = true, .loginDone = true, .sessionId = 7},
              }));
}

}  // namespace
}  // namespace norvale::daemon
