#include "core/display_texts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace norvale::agent {
namespace {

using contracts::Timestamp;
using namespace std::chrono;

Timestamp at(int hour, int minute) { return Timestamp{sys_days{2026y / 3 / 14} + hours{hour} + minutes{minute}}; }

DisplayLocale englishInUtc() {
    return DisplayLocale{QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc()};
}

TEST(DurationTexts, NotificationAndViewDurationsAtTheirBoundaries) {
    struct Case {
        std::int64_t seconds;
        std::string notification;  // formatDuration
        std::string view;          // TimeFormat::duration
    };
    const std::vector<Case> cases{
        {std::numeric_limits<std::int64_t>::min(), "0s", "0s"},
        {-5, "0s", "0s"},
        {0, "0s", "0s"},
        {9, "9s", "9s"},
        {59, "59s", "59s"},
        {60, "1m 00s", "1m 00s"},
        {425, "7m 05s", "7m 05s"},
        {3599, "59m 59s", "59m 59s"},
        {3600, "60m 00s", "1h 00m"},
        {3659, "60m 59s", "1h 00m"},
        {7500, "125m 00s", "2h 05m"},
        {90061, "1501m 01s", "25h 01m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatDuration(c.seconds), c.notification);
        EXPECT_EQ(TimeFormat::duration(c.seconds), c.view);
    }
}

TEST(WatchedAppDetailText, ReadsRemainingTimeProcessesAndStateAsReceived) {
    struct Case {
        std::optional<std::int64_t> remaining;
        std::int64_t processes;
        std::string state;
        std::string expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, 0, "idle", "no limit, 0 active process(es), state idle"},
        {300, 2, "active", "300s remaining, 2 active process(es), state active"},
        {0, 1, "Blocked", "0s remaining, 1 active process(es), state Blocked"},
        {-5, 1, "", "-5s remaining, 1 active process(es), state "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        contracts::CompanionWatchedApp app{.trackingKey = "app:game",
                                           .displayName = "Game",
                                           .state = c.state,
                                           .dailyLimitSeconds = 3600,
                                           .remainingSeconds = c.remaining,
                                           .activeProcessCount = c.processes,
                                           .activeProcessIds = {}};
        EXPECT_EQ(watchedAppDetailText(app), c.expected);
    }
}

TEST(PathPermissionDetails, ShowTimesOfDayInTheUsersLocaleAndZone) {
    struct Case {
        DisplayLocale display;
        std::optional<Timestamp> requestedAt;
        std::string expected;
    };
    // Berlin is one hour ahead of UTC in March, before its summer time starts.
    const DisplayLocale german{QLocale(QLocale::German, QLocale::Germany),
                               QTimeZone(QByteArrayLiteral("Europe/Berlin"))};
    const std::vector<Case> cases{
        {englishInUtc(), std::nullopt, "Blocked at 1:05 PM. Path: /home/kid/games/run.sh"},
        {englishInUtc(), at(13, 20), "Blocked at 1:05 PM. Requested at 1:20 PM."},
        {german, std::nullopt, "Blocked at 14:05. Path: /home/kid/games/run.sh"},
        {german, at(23, 30), "Blocked at 14:05. Requested at 00:30."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        contracts::CompanionPathPermissionRequest request{.trackingKey = "path:run",
                                                          .displayName = "run.sh",
                                                          .executablePath = "/home/kid/games/run.sh",
                                                          .lastBlockedAtUtc = at(13, 5),
                                                          .requestedAtUtc = c.requestedAt,
                                                          .state = c.requestedAt ? "requested" : "blocked"};
        EXPECT_EQ(formatPathPermissionDetails(request, c.display), c.expected);
    }
}

TEST(NotificationLine, EveryKindInWords) {
    struct Case {
        std::string kind;
        std::optional<std::int64_t> remaining;
        std::optional<std::string> message;
        std::string expected;  // after the time prefix
    };
    const std::vector<Case> cases{
        {"warning", 425, std::nullopt, "Game: 7m 05s remaining."},
        {"WARNING", 42, std::nullopt, "Game: 42s remaining."},
        {"warning", -3, std::nullopt, "Game: 0s remaining."},
        {"warning", std::nullopt, std::nullopt, "Game: warning"},
        {"Warning", std::nullopt, std::nullopt, "Game: Warning"},
        {"blocked", std::nullopt, std::nullopt, "Game: time is up."},
        {"Blocked", 120, std::nullopt, "Game: time is up."},
        {"path_blocked", std::nullopt, std::nullopt, "Game: blocked from /home/kid/game."},
        {"CHILD_EXECUTION_BLOCKED", std::nullopt, std::nullopt, "Game: blocked from /home/kid/game."},
        {"lumisk_restored", std::nullopt, std::nullopt,
         "Game: closed \u2014 web safety was off; it is back on now."},
        {"lumisk_off", std::nullopt, std::nullopt, "Game: closed \u2014 web safety was not running in it."},
        {"time_request_approved", std::nullopt, "  Enjoy the extra time!\n", "Yes, more time! Enjoy the extra time!"},
        {"time_request_approved", std::nullopt, std::nullopt, "Yes, more time! Your parent added more time."},
        {"time_request_approved", std::nullopt, "", "Yes, more time! Your parent added more time."},
        {"time_request_denied", std::nullopt, "Homework first.", "Not this time Homework first."},
        {"time_request_denied", std::nullopt, "   ", "Not this time Your parent said no to more time."},
        {"Time_Request_Denied", std::nullopt, "\n\t", "Not this time Your parent said no to more time."},
        {"something_new", 60, "ignored", "Game: something_new"},
        {"", std::nullopt, std::nullopt, "Game: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " -> " + c.expected);
        contracts::CompanionNotification notification{.userSid = "1001",
                                                      .kind = c.kind,
                                                      .appName = "Game",
                                                      .trackingKey = "app:game",
                                                      .executablePath = "/home/kid/game",
                                                      .remainingSeconds = c.remaining,
                                                      .createdAtUtc = at(9, 41),
                                                      .message = c.message,
                                                      .requestId = std::nullopt};
        EXPECT_EQ(formatNotification(notification, englishInUtc()), "[9:41 AM] " + c.expected);
    }
}

TEST(NotificationLine, TimePrefixIsLeftOutOnlyForTheDistantPast) {
    struct Case {
        Timestamp createdAt;
        DisplayLocale display;
        std::string expected;
    };
    const DisplayLocale aheadOfUtc{QLocale(QLocale::German, QLocale::Germany), QTimeZone(5 * 3600 + 1800)};
    const std::vector<Case> cases{
        {distantPast, englishInUtc(), "Game: time is up."},
        {distantPast, aheadOfUtc, "Game: time is up."},
        {distantPast + 1s, englishInUtc(), "[12:00 AM] Game: time is up."},
        {Timestamp{}, englishInUtc(), "[12:00 AM] Game: time is up."},
        {at(20, 0), aheadOfUtc, "[01:30] Game: time is up."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        contracts::CompanionNotification notification{
            .kind = "blocked", .appName = "Game", .createdAtUtc = c.createdAt};
        EXPECT_EQ(formatNotification(notification, c.display), c.expected);
    }
}

TEST(ControlResultText, NamesOutcomeAppActionAndMessage) {
    struct Case {
        bool succeeded;
        std::string action;
        std::string message;
        std::string expected;
    };
    const std::vector<Case> cases{
        {true, "kill", "Closed 2 processes.", "Succeeded: Game (kill) \u2014 Closed 2 processes."},
        {false, "request_permission", "Already requested.",
         "Failed: Game (request_permission) \u2014 Already requested."},
        {false, "", "", "Failed: Game () \u2014 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        contracts::CompanionControlResult result{.trackingKey = "app:game",
                                                 .displayName = "Game",
                                                 .action = c.action,
                                                 .succeeded = c.succeeded,
                                                 .message = c.message};
        EXPECT_EQ(formatControlResult(result), c.expected);
    }
}

}  // namespace
}  // namespace norvale::agent
