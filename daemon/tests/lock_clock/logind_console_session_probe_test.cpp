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

TEST(LogindConsoleSessionProbeTest, KeepsEverySessionOfAPersonWhateverItsType) {
    struct Case {
        const char* name;
        std::string type;
        std::string sessionClass;
        bool kept;
    };
    const Case cases[] = {
        {"x11", "x11", "user", true},
        {"wayland", "wayland", "user", true},
        {"text console", "tty", "user", true},
        {"remote shell", "unspecified", "user", true},
        {"mir", "mir", "user", true},
        {"no type", "", "user", true},
        {"login greeter", "wayland", "greeter", false},
        {"lock screen", "x11", "lock-screen", false},
        {"lock screen of a text console", "tty", "lock-screen", false},
        {"service manager", "unspecified", "background", false},
        {"user manager", "unspecified", "manager", false},
        {"no class", "tty", "", false},
        {"a class in capitals", "tty", "User", false},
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
        {"active text console on seat0 is in front",
         with(graphical("3", 1001, "tty"), [](auto& s) { s.active = true; s.state = "active"; }),
         ConsoleSession{.uid = 1001, .userName = "user1001", .onConsole = true, .loginDone = true, .sessionId = 3}},
        {"a text console behind is not in front", graphical("3", 1001, "tty"), plain},
        {"remote (no seat) is on the console, not at the screen",
         with(graphical("3", 1001, "tty"), [](auto& s) { s.seat.clear(); }),
         ConsoleSession{.uid = 1001, .userName = "user1001", .onConsole = true, .loginDone = true, .sessionId = 3,
                        .remote = true}},
        {"remote with a locked hint", with(graphical("3", 1001, "unspecified"), [](auto& s) {
             s.seat.clear();
             s.lockedHint = true;
         }),
         ConsoleSession{.uid = 1001, .userName = "user1001", .onConsole = true, .screenLocked = true, .loginDone = true,
                        .sessionId = 3, .remote = true}},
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
    LoginSession greeter = graphical("c1", 101, "wayland");
    greeter.sessionClass = "greeter";
    reader.sessions_ = std::vector<LoginSession>{greeter};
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

TEST_F(LogindConsoleSessionsOverTheBusTest, DesktopsRemoteShellsAndTextConsolesAllCountButTheGreeter) {
    LoginSession front = graphical("2", 1001, "wayland");
    front.active = true;
    front.state = "active";
    LoginSession behind = graphical("7", 1002, "x11");
    behind.lockedHint = true;
    LoginSession remote = graphical("c3", 1003, "tty");
    remote.seat.clear();
    LoginSession console = graphical("4", 1004, "tty");
    LoginSession greeter = graphical("c5", 110, "x11");
    greeter.sessionClass = "greeter";
    const platform::testing::FakeLoginManager manager(bus.address(), {front, remote, behind, console, greeter});

    EXPECT_EQ(probe.sessions(),
              (std::vector<ConsoleSession>{
                  {.uid = 1001, .userName = "user1001", .onConsole = true, .loginDone = true, .sessionId = 2},
                  {.uid = 1003, .userName = "user1003", .onConsole = true, .loginDone = true, .remote = true},
                  {.uid = 1002, .userName = "user1002", .screenLocked = true, .loginDone = true, .sessionId = 7},
                  {.uid = 1004, .userName = "user1004", .loginDone = true, .sessionId = 4},
              }));
}

}  // namespace
}  // namespace norvale::daemon
