#include "presentation/companion_alert.hpp"

#include <gtest/gtest.h>

namespace norvale::agent {
namespace {

using contracts::CompanionDeviceLockCommand;
using contracts::CompanionNotification;

const std::string askForMoreTime =
    "Click the Norvale icon in the menu bar, choose \u201cOpen Norvale\u201d, then \u201cAsk for more time\u201d.";

TEST(FormatDuration, SecondsBelowAMinuteThenMinutesAndTwoDigitSeconds) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {-5, "0s"}, {0, "0s"}, {45, "45s"}, {59, "59s"}, {60, "1m 00s"},
        {90, "1m 30s"}, {125, "2m 05s"}, {3600, "60m 00s"}, {3661, "61m 01s"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(CompanionAlert::formatDuration(seconds), text) << seconds;
    }
}

struct NoticeCase {
    std::string name;
    CompanionNotification notice;
    CompanionAlert expected;
};

CompanionNotification notice(std::string kind, std::optional<std::int64_t> remaining = std::nullopt,
                             std::string path = "", std::optional<std::string> message = std::nullopt) {
    CompanionNotification n;
    n.userSid = "1001";
    n.kind = std::move(kind);
    n.appName = "Minecraft";
    n.trackingKey = "app:minecraft";
    n.executablePath = std::move(path);
    n.remainingSeconds = remaining;
    n.message = std::move(message);
    return n;
}

CompanionAlert alert(std::string kind, std::string title, std::string message, bool urgent, bool lastChance,
                     std::optional<std::int64_t> remaining = std::nullopt) {
    return CompanionAlert{std::move(kind), std::move(title),  std::move(message), urgent, lastChance,
                          "app:minecraft", remaining,         std::nullopt,       false};
}

TEST(CompanionAlertForNotice, EveryRowOfTheTable) {
    const std::string closedOff =
        "Norvale web safety is not running in Minecraft, so it was closed. Turn it back on in Minecraft Settings "
        "\u2192 Extensions (and allow it in Private Browsing), then open Minecraft again.";
    const std::string closedRestored =
        "Norvale web safety was turned off in Minecraft, so it was closed. It\u2019s back on now \u2014 you can "
        "open Minecraft again.";
    const std::vector<NoticeCase> cases = {
        {"warning in capitals, last chance", notice("WARNING", 90),
         alert("warning", "Minecraft warning", "1m 30s remaining today. " + askForMoreTime, false, true, 90)},
        {"warning at 120 s is last chance", notice("warning", 120),
         alert("warning", "Minecraft warning", "2m 00s remaining today. " + askForMoreTime, false, true, 120)},
        {"warning at 121 s is not", notice("warning", 121),
         alert("warning", "Minecraft warning", "2m 01s remaining today. " + askForMoreTime, false, false, 121)},
        {"warning at 1 s is", notice("warning", 1),
         alert("warning", "Minecraft warning", "1s remaining today. " + askForMoreTime, false, true, 1)},
        {"warning at 0 s is not", notice("warning", 0),
         alert("warning", "Minecraft warning", "0s remaining today. " + askForMoreTime, false, false, 0)},
        {"warning without seconds falls to the last row", notice("Warning"),
         alert("notification", "Norvale notification", "Minecraft: Warning", false, false)},
        {"blocked", notice("blocked", 0),
         alert("blocked", "Minecraft blocked", "Time is up for today. " + askForMoreTime, true, false, 0)},
        {"web safety off", notice("lumisk_off"), alert("lumisk_off", "Minecraft closed", closedOff, true, false)},
        {"web safety back", notice("LUMISK_RESTORED"),
         alert("lumisk_restored", "Minecraft closed", closedRestored, true, false)},
        {"approved without message", notice("time_request_approved"),
         alert("time_request_approved", "Yes, more time!", "Your parent added more time.", false, false)},
        {"approved with message trimmed", notice("Time_Request_Approved", std::nullopt, "", " \n 15 more minutes \t"),
         alert("time_request_approved", "Yes, more time!", "15 more minutes", false, false)},
        {"denied with blanks only", notice("time_request_denied", std::nullopt, "", " \n\t "),
         alert("time_request_denied", "Not this time", "Your parent said no to more time.", false, false)},
        {"path blocked with path", notice("path_blocked", std::nullopt, "/home/kid/Downloads/game"),
         alert("path_blocked", "Minecraft blocked", "Blocked from /home/kid/Downloads/game.", true, false)},
        {"path blocked without path", notice("path_blocked"),
         alert("path_blocked", "Minecraft blocked", "Blocked from an unapproved install location.", true, false)},
        {"guard block without path", notice("CHILD_EXECUTION_BLOCKED"),
         alert("child_execution_blocked", "Minecraft blocked", "Blocked by Norvale app protection.", true, false)},
        {"guard block with path", notice("child_execution_blocked", std::nullopt, "/tmp/x"),
         alert("child_execution_blocked", "Minecraft blocked", "Blocked from /tmp/x.", true, false)},
        {"unknown kind keeps its case", notice("Something_New", 30),
         alert("notification", "Norvale notification", "Minecraft: Something_New", false, false, 30)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompanionAlert::make(c.notice), c.expected) << c.name;
    }
}

struct LockCase {
    std::string name;
    std::string message;
    bool shouldLockNow;
    std::int64_t remaining;
    std::string title;
    std::string expectedMessage;
    bool lastChance;
};

TEST(CompanionAlertForLockCommand, WarningsAndLocksWithAndWithoutMessage) {
    const std::vector<LockCase> cases = {
        {"lock now, no message", "", true, 0, "Device locking", "Device time is up. Locking now.", false},
        {"lock now, blanks only", "  \n", true, 30, "Device locking", "Device time is up. Locking now.", false},
        {"lock now, own message as received", "  Bed time!  ", true, 0, "Device locking", "  Bed time!  ", false},
        {"warning, no message", "", false, 90, "Device time warning",
         "Device time is up. This device will lock in 1m 30s. " + askForMoreTime, true},
        {"warning far ahead", "", false, 600, "Device time warning",
         "Device time is up. This device will lock in 10m 00s. " + askForMoreTime, false},
        {"warning at 0 s", "", false, 0, "Device time warning",
         "Device time is up. This device will lock in 0s. " + askForMoreTime, false},
        {"warning with own message", "Homework first.", false, 120, "Device time warning",
         "Homework first. " + askForMoreTime, true},
    };
    for (const auto& c : cases) {
        CompanionDeviceLockCommand command;
        command.commandId = "cmd-1";
        command.trackingKey = "device";
        command.displayName = "This computer";
        command.message = c.message;
        command.remainingSeconds = c.remaining;
        command.shouldLockNow = c.shouldLockNow;
        command.unlockCount = 2;
        const auto made = CompanionAlert::make(command);
        const CompanionAlert expected{"device_lock", c.title, c.expectedMessage, c.shouldLockNow, c.lastChance,
                                      "device",      c.remaining, "cmd-1",          c.shouldLockNow};
        EXPECT_EQ(made, expected) << c.name;
    }
}

TEST(CompanionAlertWithoutATray, TextsThatNameTheMenuBarNameTheApplicationsMenuAndNoOtherTextChanges) {
    const std::string fromTheMenu =
        "Open Norvale from your applications menu, then choose \u201cAsk for more time\u201d.";
    CompanionDeviceLockCommand warning;
    warning.remainingSeconds = 90;
    CompanionDeviceLockCommand lockNow;
    lockNow.shouldLockNow = true;
    struct Case {
        std::string name;
        CompanionAlert withTray;
        CompanionAlert withoutTray;
    };
    const std::vector<Case> cases = {
        {"warning", CompanionAlert::make(notice("warning", 90)),
         CompanionAlert::make(notice("warning", 90), WindowAccess::applicationsMenu)},
        {"blocked", CompanionAlert::make(notice("blocked", 0)),
         CompanionAlert::make(notice("blocked", 0), WindowAccess::applicationsMenu)},
        {"device lock warning", CompanionAlert::make(warning),
         CompanionAlert::make(warning, WindowAccess::applicationsMenu)},
        {"path blocked", CompanionAlert::make(notice("path_blocked")),
         CompanionAlert::make(notice("path_blocked"), WindowAccess::applicationsMenu)},
        {"device locking", CompanionAlert::make(lockNow),
         CompanionAlert::make(lockNow, WindowAccess::applicationsMenu)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompanionAlert expected = c.withTray;
        if (expected.message.ends_with(askForMoreTime)) {
            expected.message.resize(expected.message.size() - askForMoreTime.size());
            expected.message += fromTheMenu;
        }
        EXPECT_EQ(c.withoutTray, expected);
        EXPECT_EQ(c.withoutTray.message.find("menu bar"), std::string::npos);
    }
}

}  // namespace
}  // namespace norvale::agent
