#include "lock_clock/console_accounting.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

ConsoleSession session(std::uint32_t uid, bool loginDone, bool onConsole, bool screenLocked = false) {
    return {.uid = uid, .userName = "u" + std::to_string(uid), .onConsole = onConsole, .screenLocked = screenLocked,
            .loginDone = loginDone};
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
        {"the first finished session decides", "1001", {session(1001, true, false), session(1001, true, true)},
         ConsoleAccounting::background},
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
}

}  // namespace
}  // namespace norvale::daemon
