#pragma once
// The events about what happens around a child's processes rather than to them: the session is
// locked or unlocked, goes idle or comes back, brings another process to the front, shows or hides
// an app group; and usage counted on another device is reported. Each answers with one processing
// result; an event without the child it concerns is "ignored" with "ignored_missing_subject" and
// changes nothing. All but the remote-usage report first bring usage accounting up to their instant.

#include <cstdint>
#include <string_view>

#include "core/engine/policy_core.hpp"
#include "model/event_payloads.hpp"
#include "model/processing_result.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// "session_locked" (`locked`) and "session_unlocked". While locked, the child's running sessions
// count locked time only and nothing of the child is enforced; on unlock their accounting resumes
// from the unlock instant.
ProcessingResult handle_session_lock_changed(PolicyCore& core, std::string_view event_id,
                                             const SessionActivityPayload& payload, Instant at,
                                             std::int32_t offset_minutes, bool locked);

// "session_idle_started" (`started`) and "session_idle_ended": sets or clears when the child went
// idle, which decides how later time is counted.
ProcessingResult handle_session_idle_changed(PolicyCore& core, std::string_view event_id,
                                             const SessionActivityPayload& payload, Instant at,
                                             std::int32_t offset_minutes, bool started);

// "foreground_app_changed": the process the child now uses (none when the payload names none).
ProcessingResult handle_foreground_app_changed(PolicyCore& core, std::string_view event_id,
                                               const ForegroundAppChangedPayload& payload, Instant at,
                                               std::int32_t offset_minutes);

// "group_visibility_changed": a visible group's time counts as foreground use, a hidden one's as
// background use. Ignored with "ignored_missing_tracking_key" without a group.
ProcessingResult handle_group_visibility_changed(PolicyCore& core, std::string_view event_id,
                                                 const GroupVisibilityChangedPayload& payload, Instant at,
                                                 std::int32_t offset_minutes);

// "remote_usage_observed": the seconds used elsewhere for a target and usage date, which replace
// any earlier report for them (never below 0) and count against the target's limit.
ProcessingResult handle_remote_usage_observed(PolicyCore& core, std::string_view event_id,
                                              const RemoteUsageObservedPayload& payload);

}  // namespace norvale::policy
