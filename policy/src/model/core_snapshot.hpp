#pragma once
// "core_snapshot": the engine's whole runtime state as one document, exported and imported again.
// The driving program stores and edits it between runs, so its keys are a contract with it too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/record.hpp"
#include "model/snapshot_runtime_records.hpp"
#include "model/snapshot_usage_records.hpp"

namespace norvale::policy {

struct CoreSnapshot {
    std::uint32_t schema_version = 0;            // must be 1
    std::string type;                            // must be "core_snapshot"
    std::optional<std::string> exported_at_utc;  // never parsed
    std::int64_t policy_revision = 0;
    std::string policy_hash;                     // empty when absent
    std::vector<SnapshotActiveProcess> active_processes;
    std::vector<SnapshotAppSession> active_app_sessions;
    std::vector<SnapshotGroupSession> active_group_sessions;
    std::vector<SnapshotScreenSession> active_screen_sessions;
    std::vector<SnapshotUserActivity> user_activity;
    std::vector<SnapshotLockedSubject> locked_subjects;
    std::vector<SnapshotUsageBucket> usage_buckets;
    std::vector<SnapshotWarningState> warning_state;
    std::vector<SnapshotBlockedState> blocked_state;
    std::vector<SnapshotTimeExtensionRequest> time_extension_requests;
    std::vector<QueuedChildNotification> pending_child_notifications;

    static constexpr auto describe() {
        using R = CoreSnapshot;
        return doc::record<R>("CoreSnapshot", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::defaulted("exported_at_utc", &R::exported_at_utc),
                              doc::required("policy_revision", &R::policy_revision),
                              doc::defaulted("policy_hash", &R::policy_hash),
                              doc::required("active_processes", &R::active_processes),
                              doc::required("active_app_sessions", &R::active_app_sessions),
                              doc::required("active_group_sessions", &R::active_group_sessions),
                              doc::required("active_screen_sessions", &R::active_screen_sessions),
                              doc::required("user_activity", &R::user_activity),
                              doc::defaulted("locked_subjects", &R::locked_subjects),
                              doc::required("usage_buckets", &R::usage_buckets),
                              doc::required("warning_state", &R::warning_state),
                              doc::required("blocked_state", &R::blocked_state),
                              doc::defaulted("time_extension_requests", &R::time_extension_requests),
                              doc::defaulted("pending_child_notifications", &R::pending_child_notifications));
    }
    bool operator==(const CoreSnapshot&) const = default;
};

// At most how many bytes a snapshot's JSON takes, about: a year of usage makes documents of many
// megabytes, whose writer takes its room at once.
inline std::size_t expected_json_size(const CoreSnapshot& snapshot) {
    constexpr std::size_t kHead = 1024;
    constexpr std::size_t kSmallEntry = 256;  // a usage bucket takes about 200 bytes
    constexpr std::size_t kLargeEntry = 1024;  // a process or request, with its names and paths
    return kHead +
           kSmallEntry * (snapshot.active_app_sessions.size() + snapshot.active_group_sessions.size() +
                          snapshot.active_screen_sessions.size() + snapshot.user_activity.size() +
                          snapshot.locked_subjects.size() + snapshot.usage_buckets.size() +
                          snapshot.warning_state.size() + snapshot.blocked_state.size()) +
           kLargeEntry * (snapshot.active_processes.size() + snapshot.time_extension_requests.size() +
                          snapshot.pending_child_notifications.size());
}

}  // namespace norvale::policy
