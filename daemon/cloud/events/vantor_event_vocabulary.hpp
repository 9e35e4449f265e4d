#pragma once
// The words of the parent's timeline: the event kinds, the reasons that some events carry, and the
// detail keys. They are part of the service's wire contract and are sent byte for byte as written.

#include <string_view>

namespace norvale::daemon {

namespace VantorEventKind {
// Console sessions, from the event tracker. Details: "session_id" (and "by" on a lock).
inline constexpr std::string_view sessionSignedIn = "session_signed_in";
inline constexpr std::string_view sessionSignedOut = "session_signed_out";  // the id of the session that ended
inline constexpr std::string_view sessionLocked = "session_locked";
inline constexpr std::string_view sessionUnlocked = "session_unlocked";
inline constexpr std::string_view sessionInFront = "session_in_front";
inline constexpr std::string_view sessionInBack = "session_in_back";
// Policy targets, from the event tracker. Details: "tracking_key", and "reason_code" on both block edges.
inline constexpr std::string_view targetBlocked = "target_blocked";
inline constexpr std::string_view targetUnblocked = "target_unblocked";
inline constexpr std::string_view timeWarning = "time_warning";              // with "remaining_seconds"
inline constexpr std::string_view timeRanOut = "time_ran_out";               // any target but the screen
inline constexpr std::string_view screenTimeRanOut = "screen_time_ran_out";  // "screen:device", "screen:global"
// The device lock, from the device-lock coordinator, with details of its own.
inline constexpr std::string_view lockGraceStarted = "lock_grace_started";
inline constexpr std::string_view lockStarted = "lock_started";
inline constexpr std::string_view lockFailed = "lock_failed";
inline constexpr std::string_view lockCleared = "lock_cleared";
}  // namespace VantorEventKind

namespace VantorEventReason {
// The reason the device lock gives a lock brought on by exhausted screen time.
inline constexpr std::string_view screenTimeExhausted = "screen_time_exhausted";
// A block whose reason code, lower-cased, contains this is a schedule block.
inline constexpr std::string_view schedule = "schedule";
// Why a block ended (the reason of "target_unblocked" and "lock_cleared"):
inline constexpr std::string_view grant = "grant";                                 // the parent gave time
inline constexpr std::string_view scheduleWindowOpened = "schedule_window_opened";  // an allowed window opened
inline constexpr std::string_view dayReset = "day_reset";                          // a new usage day began
inline constexpr std::string_view policyChanged = "policy_changed";                // anything else
}  // namespace VantorEventReason

namespace VantorEventDetailKey {
inline constexpr std::string_view trackingKey = "tracking_key";            // text, as the engine reports it
inline constexpr std::string_view reasonCode = "reason_code";              // text
inline constexpr std::string_view remainingSeconds = "remaining_seconds";  // integer
inline constexpr std::string_view sessionId = "session_id";                // text, decimal; left out when none
inline constexpr std::string_view lockedBy = "by";                          // text: lockedByVantor
inline constexpr std::string_view lockedByVantor = "vantor";                // the daemon's own device lock holds the screen
}  // namespace VantorEventDetailKey

}  // namespace norvale::daemon
