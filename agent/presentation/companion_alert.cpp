#include "presentation/companion_alert.hpp"

#include <cstdio>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::agent {
namespace {

namespace UnicodeText = contracts::UnicodeText;

bool isLastChance(std::int64_t remainingSeconds) {
    return remainingSeconds >= 1 && remainingSeconds <= 120;
}

std::string parentAnswerMessage(const std::optional<std::string>& message, bool approved) {
    const auto trimmed = message ? UnicodeText::trimmed(*message) : std::string_view{};
    if (!trimmed.empty()) return std::string(trimmed);
    return approved ? "Your parent added more time." : "Your parent said no to more time.";
}

std::string blockedPathMessage(const contracts::CompanionNotification& notice, const std::string& kind) {
    if (!notice.executablePath.empty()) return "Blocked from " + notice.executablePath + ".";
    return kind == "path_blocked" ? "Blocked from an unapproved install location."
                                  : "Blocked by Norvale app protection.";
}

}  // namespace

std::string CompanionAlert::formatDuration(std::int64_t seconds) {
    const auto s = seconds < 0 ? std::int64_t{0} : seconds;
    if (s < 60) return std::to_string(s) + "s";
    char rest[8];
    std::snprintf(rest, sizeof rest, "%02d", static_cast<int>(s % 60));
    return std::to_string(s / 60) + "m " + rest + "s";
}

CompanionAlert CompanionAlert::make(const contracts::CompanionNotification& notice, WindowAccess access) {
    CompanionAlert alert;
    alert.trackingKey = notice.trackingKey;
    alert.remainingSeconds = notice.remainingSeconds;
    const auto kind = UnicodeText::lowercased(notice.kind);
    const auto& app = notice.appName;

    if (kind == "warning" && notice.remainingSeconds) {
        alert.kind = "warning";
        alert.title = app + " warning";
        alert.message =
            formatDuration(*notice.remainingSeconds) + " remaining today. " + std::string(askForMoreTimeHint(access));
        alert.isLastChanceWarning = isLastChance(*notice.remainingSeconds);
    } else if (kind == "blocked") {
        alert.kind = kind;
        alert.title = app + " blocked";
        alert.message = std::string("Time is up for today. ") + std::string(askForMoreTimeHint(access));
        alert.isUrgent = true;
    } else if (kind == "lumisk_off") {
        alert.kind = kind;
        alert.title = app + " closed";
        alert.message = "Norvale web safety is not running in " + app + ", so it was closed. " +
                        "Turn it back on in " + app + " Settings \u2192 Extensions " +
                        "(and allow it in Private Browsing), then open " + app + " again.";
        alert.isUrgent = true;
    } else if (kind == "lumisk_restored") {
        alert.kind = kind;
        alert.title = app + " closed";
        alert.message = "Norvale web safety was turned off in " + app + ", so it was closed. " +
                        "It\u2019s back on now \u2014 you can open " + app + " again.";
        alert.isUrgent = true;
    } else if (kind == "time_request_approved" || kind == "time_request_denied") {
        const bool approved = kind == "time_request_approved";
        alert.kind = kind;
        alert.title = approved ? "Yes, more time!" : "Not this time";
        alert.message = parentAnswerMessage(notice.message, approved);
    } else if (kind == "path_blocked" || kind == "child_execution_blocked") {
        alert.kind = kind;
        alert.title = app + " blocked";
        alert.message = blockedPathMessage(notice, kind);
        alert.isUrgent = true;
    } else {
        alert.kind = "notification";
        alert.title = "Norvale notification";
        alert.message = app + ": " + notice.kind;
    }
    return alert;
}

CompanionAlert CompanionAlert::make(const contracts::CompanionDeviceLockCommand& command, WindowAccess access) {
    CompanionAlert alert;
    alert.kind = "device_lock";
    alert.trackingKey = command.trackingKey;
    alert.remainingSeconds = command.remainingSeconds;
    alert.commandId = command.commandId;
    alert.shouldLockNow = command.shouldLockNow;
    alert.isUrgent = command.shouldLockNow;

    std::string base;
    if (!UnicodeText::trimmed(command.message).empty()) {
        base = command.message;
    } else if (command.shouldLockNow) {
        base = "Device time is up. Locking now.";
    } else {
        base = "Device time is up. This device will lock in " + formatDuration(command.remainingSeconds) + ".";
    }

    if (command.shouldLockNow) {
        alert.title = "Device locking";
        alert.message = base;
    } else {
        alert.title = "Device time warning";
        alert.message = base + " " + std::string(askForMoreTimeHint(access));
        alert.isLastChanceWarning = isLastChance(command.remainingSeconds);
    }
    return alert;
}

}  // namespace norvale::agent
