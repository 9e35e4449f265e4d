#pragma once
// Everything the engine holds at run time besides its configuration and policy: what the engine
// snapshot carries, and the working maps beside it.
//
// The maps are keyed by the helpers of util/keys.hpp, so that every part of the engine builds the
// same bytes for one key:
// - state key (build_state_key): one usage bucket, i.e. one child, tracking key and usage date;
// - session key (build_session_key): one child and tracking key;
// - request key (build_request_key): one child and request id;
// - subject key: the child's platform id as received.
// Hash maps iterate in no particular order: whatever lists their contents sorts them first.

#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/runtime_records.hpp"
#include "model/snapshot_usage_records.hpp"
#include "model/text_map.hpp"
#include "model/time_extension_request_state.hpp"
#include "model/usage_time_breakdown.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

struct RuntimeState {
    // Notifications for the child, in the order queued, waiting for the next processing result.
    std::vector<QueuedChildNotification> pending_child_notifications;
    std::unordered_map<std::int32_t, ActiveProcess> active_processes;  // by process id
    TextMap<UsageSession> active_app_sessions;                         // by session key
    TextMap<UsageSession> active_group_sessions;                       // by session key
    TextMap<bool> group_visibility;             // by session key; a group without an entry is visible
    TextMap<ScreenSession> active_screen_sessions;  // by subject
    TextMap<Instant> locked_subjects;               // by subject: when its session was locked
    TextMap<std::int32_t> billable_seconds;         // by state key: the seconds the limit counts
    TextMap<UsageTimeBreakdown> usage_buckets;      // by state key
    TextMap<std::int32_t> remote_usage_seconds;     // by state key: used elsewhere, never below 0
    TextMap<UserActivity> user_activity;            // by subject
    TextMap<std::set<std::int32_t>> warning_state;  // by state key: thresholds already announced
    TextSet blocked_state;                          // state keys whose limit is used up and enforced
    TextMap<TimeExtensionRequestState> time_extension_requests;  // by request key

    bool operator==(const RuntimeState&) const = default;
};

}  // namespace norvale::policy
