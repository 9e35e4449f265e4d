#include "core/display_texts.hpp"

#include <algorithm>
#include <string_view>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::agent {
namespace {

constexpr std::string_view emDash = "\u2014";

std::string twoDigits(std::int64_t value) {
    std::string text = std::to_string(value);
    if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
    return text;
}

// The parent's own words from a time-request notice, or `fallback` when it sent none.
std::string parentMessageOr(const std::optional<std::string>& message, std::string_view fallback) {
    const std::string_view trimmed =
        message ? contracts::UnicodeText::trimmed(*message) : std::string_view{};
    return std::string(trimmed.empty() ? fallback : trimmed);
}

// Everything of a notification line after its time prefix; the first rule that matches decides.
std::string notificationBody(const contracts::CompanionNotification& notification) {
    const std::string kind = contracts::UnicodeText::lowercased(notification.kind);
    const std::string& app = notification.appName;
    if (kind == "warning" && notification.remainingSeconds) {
        return app + ": " + formatDuration(*notification.remainingSeconds) + " remaining.";
    }
    if (kind == "blocked") return app + ": time is up.";
    if (kind == "path_blocked" || kind == "child_execution_blocked") {
        return app + ": blocked from " + notification.executablePath + ".";
    }
    if (kind == "lumisk_restored") {
        return app + ": closed " + std::string(emDash) + " web safety was off; it is back on now.";
    }
    if (kind == "lumisk_off") return app + ": closed " + std::string(emDash) + " web safety was not running in it.";
    if (kind == "time_request_approved") {
        return "Yes, more time! " + parentMessageOr(notification.message, "Your parent added more time.");
    }
    if (kind == "time_request_denied") {
        return "Not this time " + parentMessageOr(notification.message, "Your parent said no to more time.");
    }
    return app + ": " + notification.kind;
}

}  // namespace

std::string formatDuration(std::int64_t seconds) {
    const std::int64_t s = std::max<std::int64_t>(seconds, 0);
    if (s > 59) return std::to_string(s / 60) + "m " + twoDigits(s % 60) + "s";
    return std::to_string(s) + "s";
}

std::string TimeFormat::duration(std::int64_t seconds) {
    const std::int64_t s = std::max<std::int64_t>(seconds, 0);
    if (s > 3599) return std::to_string(s / 3600) + "h " + twoDigits(s % 3600 / 60) + "m";
    if (s % 3600 > 59) return std::to_string(s % 3600 / 60) + "m " + twoDigits(s % 60) + "s";
    return std::to_string(s % 60) + "s";
}

std::string watchedAppDetailText(const contracts::CompanionWatchedApp& app) {
    std::string text = app.remainingSeconds ? std::to_string(*app.remainingSeconds) + "s remaining" : "no limit";
    text += ", " + std::to_string(app.activeProcessCount) + " active process(es), state " + app.state;
    return text;
}

std::string formatPathPermissionDetails(const contracts::CompanionPathPermissionRequest& request,
                                        const DisplayLocale& display) {
    const std::string blocked = "Blocked at " + shortTimeOfDay(request.lastBlockedAtUtc, display) + ".";
    if (!request.requestedAtUtc) return blocked + " Path: " + request.executablePath;
    return blocked + " Requested at " + shortTimeOfDay(*request.requestedAtUtc, display) + ".";
}

std::string formatNotification(const contracts::CompanionNotification& notification, const DisplayLocale& display) {
    std::string prefix;
    if (notification.createdAtUtc != distantPast) {
        prefix.append("[").append(shortTimeOfDay(notification.createdAtUtc, display)).append("] ");
    }
    return prefix + notificationBody(notification);
}

std::string formatControlResult(const contracts::CompanionControlResult& result) {
    return std::string(result.succeeded ? "Succeeded" : "Failed") + ": " + result.displayName + " (" + result.action +
           ") " + std::string(emDash) + " " + result.message;
}

}  // namespace norvale::agent
