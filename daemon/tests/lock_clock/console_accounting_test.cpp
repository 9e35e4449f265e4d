#include "lock_clock/console_accounting.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

ConsoleSession session(std::uint32_t uid, bool loginDone, bool onConsole, bool screenLocked = false) {
    return {.uid = uid, .userName = "u" + std::to_string(uid), .onConsole = onConsole, .screenLocked = screenLocked,
            .loginDone = loginDone};
}

// A session without a seat: on the console, but not in front of the screen.
ConsoleSession remoteSession(std::uint32_t uid, bool screenLocked = false) {
    ConsoleSession remote = session(uid, true, true, screenLocked);
    remote.remote = true;
    return remote;
}

TEST(ConsoleAccountingTest, StateOfASubjectOverTheSessions) {
    struct Case {
        const char* name;
        std::string subject;
        std::vector<ConsoleSession> sessions;
        std::string_view expected;
    };
    const std::vector<ConsoleSession> unlockedInFront = {session(1001, true, true)};
    const Case cases[] = {
        {"in front and unlocked", "1001", unlockedInFront, ConsoleAccounting::onConsole},
        {"in front and locked", "1001", {session(1001, true, true, true)}, ConsoleAccounting::screenLocked},
        {"signed in behind another", "1001", {session(1002, true, true), session(1001, true, false)},
         ConsoleAccounting::background},
        {"a lock behind does not count", "1001", {session(1001, true, false, true)}, ConsoleAccounting::background},
        {"a session still logging in is skipped", "1001",
         {session(1001, false, true), session(1001, true, true, true)}, ConsoleAccounting::screenLocked},
        {"only a session still logging in", "1001", {session(1001, false, true)}, ConsoleAccounting::notSignedIn},
        {"a session on the console decides over one behind it", "1001",
         {session(1001, true, false), session(1001, true, true)}, ConsoleAccounting::onConsole},
        {"an unlocked session decides over a locked one", "1001",
         {session(1001, true, true, true), remoteSession(1001)}, ConsoleAccounting::onConsole},
        {"a locked session decides over one behind it", "1001",
         {session(1001, true, false), session(1001, true, true, true), session(1001, true, false)},
         ConsoleAccounting::screenLocked},
        {"a remote session", "1001", {remoteSession(1001)}, ConsoleAccounting::onConsole},
        {"a remote session with a locked hint", "1001", {remoteSession(1001, true)}, ConsoleAccounting::screenLocked},
        {"a remote session beside another user in front", "1001", {session(1002, true, true), remoteSession(1001)},
         ConsoleAccounting::onConsole},
        {"another user's session", "1001", {session(1002, true, true)}, ConsoleAccounting::notSignedIn},
        {"no sessions", "1001", {}, ConsoleAccounting::notSignedIn},
        {"a plus sign", "+1001", unlockedInFront, ConsoleAccounting::onConsole},
        {"leading zeros", "01001", unlockedInFront, ConsoleAccounting::onConsole},
        {"empty", "", unlockedInFront, ConsoleAccounting::notSignedIn},
        {"letters", "10a01", unlockedInFront, ConsoleAccounting::notSignedIn},
        {"a blank", " 1001", unlockedInFront, ConsoleAccounting::notSignedIn},
        {"a plus alone", "+", unlockedInFront, ConsoleAccounting::notSignedIn},
        {"two plus signs", "++1001", unlockedInFront, ConsoleAccounting::notSignedIn},
        {"negative", "-5", {session(4294967291u, true, true)}, ConsoleAccounting::notSignedIn},
        {"above 32 bits", "4294967296", {session(0, true, true)}, ConsoleAccounting::notSignedIn},
        {"the largest uid", "4294967295", {session(4294967295u, true, true)}, ConsoleAccounting::onConsole},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConsoleAccounting::accountingState(c.subject, c.sessions), c.expected) << c.name;
    }
}

TEST(ConsoleAccountingTest, TheUidInFrontIsTheFirstSessionMarkedInFront) {
    EXPECT_EQ(ConsoleAccounting::onConsoleUid({}), std::nullopt);
    EXPECT_EQ(ConsoleAccounting::onConsoleUid({session(1001, true, false)}), std::nullopt);
    EXPECT_EQ(ConsoleAccounting::onConsoleUid({session(1001, true, false), session(1002, true, true),
                                               session(1003, true, true)}),
              1002u);
    // Neither the log-in nor the lock is looked at.
    EXPECT_EQ(ConsoleAccounting::onConsoleUid({session(1004, false, true, true)}), 1004u);
    // A remote user is not the one at the screen.
    EXPECT_EQ(ConsoleAccounting::onConsoleUid({remoteSession(1005)}), std::nullopt);
    EXPECT_EQ(ConsoleAccounting::onConsoleUid({remoteSession(1005), session(1006, true, true)}), 1006u);
}

}  // namespace
}  // namespace norvale::daemon
