#pragma once
// The short texts of the agent's menu and status window: durations, the detail lines of watched
// apps and blocked programs, the lines of the recent-activity list and the result of a control
// action. Texts are UTF-8.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/display_locale.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_status_records.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::agent {

// The earliest instant a notification can carry, 0001-01-01T00:00:00Z: a notification created
// "then" has no real creation time and its line shows none.
inline constexpr contracts::Timestamp distantPast{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

// A duration in a notification line: "7m 05s" above 59 seconds, else "42s"; negatives read "0s".
std::string formatDuration(std::int64_t seconds);

namespace TimeFormat {
// A duration in the views: "2h 05m" from one hour on (seconds dropped), "7m 05s" from one minute
// on, else "42s"; negatives read "0s".
std::string duration(std::int64_t seconds);
}  // namespace TimeFormat

// "300s remaining, 2 active process(es), state active"; "no limit" stands in for the remaining
// time when the app has none.
std::string watchedAppDetailText(const contracts::CompanionWatchedApp& app);

// When and where the program was blocked and, once the child has asked, when the request went out.
std::string formatPathPermissionDetails(const contracts::CompanionPathPermissionRequest& request,
                                        const DisplayLocale& display);

// One line of the recent-activity list: an optional "[time] " prefix, then the notice in words.
std::string formatNotification(const contracts::CompanionNotification& notification, const DisplayLocale& display);

// "Succeeded: Game (kill) — " followed by the daemon's message; "Failed: ..." when refused.
std::string formatControlResult(const contracts::CompanionControlResult& result);

}  // namespace norvale::agent
