// Replacing the engine's runtime state with a "core_snapshot". The new state is built aside and
// put in place only once every entry has been read, so a refused document changes nothing.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/policy_core.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "util/keys.hpp"
#include "util/text.hpp"
#include "util/time_units.hpp"

namespace norvale::policy {
namespace {

using Restored = std::expected<void, Error>;

std::unexpected<Error> refuse_import(std::string message) {
    return std::unexpected(Error::make(error_code::invalid_snapshot_payload, std::move(message)));
}

std::expected<Instant, Error> read_instant(const std::string& text) {
    auto instant = parse_utc(text);
    if (!instant) return refuse_import(std::move(instant.error()));
    return *instant;
}

std::expected<std::optional<Instant>, Error> read_instant(const std::optional<std::string>& text) {
    if (!text) return std::optional<Instant>{};
    auto instant = read_instant(*text);
    if (!instant) return std::unexpected(std::move(instant.error()));
    return std::optional<Instant>{*instant};
}

// A session's three instants: the last known activity defaults to the opening, the last
// accounting to the last known activity.
struct SessionInstants {
    Instant active_since;
    Instant last_known_active;
    Instant last_accounted;
};

template <class Entry>
std::expected<SessionInstants, Error> read_session_instants(const Entry& entry) {
    auto since = read_instant(entry.active_since_utc);
    if (!since) return std::unexpected(std::move(since.error()));
    auto known = read_instant(entry.last_known_active_utc);
    if (!known) return std::unexpected(std::move(known.error()));
    auto accounted = read_instant(entry.last_accounted_utc);
    if (!accounted) return std::unexpected(std::move(accounted.error()));
    const Instant last_known = known->value_or(*since);
    return SessionInstants{*since, last_known, accounted->value_or(last_known)};
}

// Opens the session a process implies when the document does not list one: from the process's
// start, every instant. Another process of it joins and can only move its opening earlier.
void join_implied_session(TextMap<UsageSession>& sessions, const std::string& subject, const std::string& tracking_key,
                          const std::string& display_name, std::int32_t process_id, Instant started_at) {
    auto [it, created] = sessions.try_emplace(build_session_key(subject, tracking_key));
    UsageSession& session = it->second;
    if (created) session = UsageSession{subject, tracking_key, display_name, {}, started_at, started_at, started_at};
    session.runtime_ids.insert(process_id);
    if (started_at < *session.active_since) session.active_since = started_at;
}

Restored restore_snapshot_processes(RuntimeState& runtime, std::vector<SnapshotActiveProcess> entries) {
    // A later entry with the same process id replaces an earlier one, and only the entry that stays
    // opens sessions: a replaced one must not leave its id in a session of another app, where no
    // removal would ever take it out again.
    std::unordered_map<std::int32_t, std::size_t> kept_entry;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SnapshotActiveProcess& entry = entries[i];
        auto started_at = read_instant(entry.process_started_at_utc);
        if (!started_at) return std::unexpected(std::move(started_at.error()));

        ActiveProcess process;
        process.platform = std::move(entry.platform).value_or("unknown-platform");
        process.device_id = std::move(entry.device_id).value_or("unknown-device");
        process.raw_process_name = std::move(entry.raw_process_name).value_or(entry.app_tracking_key);
        process.bin_path = std::move(entry.bin_path).value_or(process.raw_process_name);
        process.app = App{process.raw_process_name, process.bin_path, entry.display_name, entry.app_tracking_key,
                          process.platform,         process.device_id};
        process.subject_id = std::move(entry.subject_id);
        process.subject_platform_id = std::move(entry.subject_platform_id);
        process.session_id = std::move(entry.session_id);
        process.app_tracking_key = std::move(entry.app_tracking_key);
        process.group_tracking_key = std::move(entry.group_tracking_key);
        process.app_key = std::move(entry.app_key);
        process.display_name = std::move(entry.display_name);
        process.group_display_name = std::move(entry.group_display_name);
        process.process_id = entry.process_id;
        process.process_started_at = *started_at;
        runtime.active_processes.insert_or_assign(entry.process_id, std::move(process));
        kept_entry[entry.process_id] = i;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::int32_t pid = entries[i].process_id;
        if (kept_entry[pid] != i) continue;
        const ActiveProcess& p = runtime.active_processes.at(pid);
        join_implied_session(runtime.active_app_sessions, p.subject_platform_id, p.app_tracking_key, p.display_name,
                             pid, p.process_started_at);
        if (p.group_tracking_key) {
            join_implied_session(runtime.active_group_sessions, p.subject_platform_id, *p.group_tracking_key,
                                 p.group_display_name.value_or(p.display_name), pid, p.process_started_at);
        }
    }
    return {};
}

// The restored processes by subject and tracking key, A-Z folded in both: how a listed session
// finds the processes it counts.
class ProcessIndex {
    using TwoKeys = std::pair<std::string, std::string>;  // subject, tracking key

public:
    explicit ProcessIndex(const RuntimeState& runtime) {
        for (const auto& [pid, p] : runtime.active_processes) {
            const std::string subject = ascii_lower(p.subject_platform_id);
            by_app_[{subject, ascii_lower(p.app_tracking_key)}].insert(pid);
            if (p.group_tracking_key) by_group_[{subject, ascii_lower(*p.group_tracking_key)}].insert(pid);
            by_subject_[subject].insert(pid);
        }
    }
    std::set<std::int32_t> app(std::string_view subject, std::string_view key) const {
        return find(by_app_, TwoKeys{ascii_lower(subject), ascii_lower(key)});
    }
    std::set<std::int32_t> group(std::string_view subject, std::string_view key) const {
        return find(by_group_, TwoKeys{ascii_lower(subject), ascii_lower(key)});
    }
    std::set<std::int32_t> subject(std::string_view subject) const {
        return find(by_subject_, ascii_lower(subject));
    }

private:
    template <class Map, class Key>
    static std::set<std::int32_t> find(const Map& map, const Key& key) {
        const auto it = map.find(key);
        return it == map.end() ? std::set<std::int32_t>{} : it->second;
    }

    std::map<TwoKeys, std::set<std::int32_t>> by_app_;
    std::map<TwoKeys, std::set<std::int32_t>> by_group_;
    std::map<std::string, std::set<std::int32_t>> by_subject_;
};

// A listed session replaces whatever its processes implied under its key.
template <class Entry, class FindIds>
Restored restore_sessions(TextMap<UsageSession>& sessions, std::vector<Entry> entries, FindIds find_ids) {
    for (Entry& entry : entries) {
        auto instants = read_session_instants(entry);
        if (!instants) return std::unexpected(std::move(instants.error()));
        std::set<std::int32_t> ids = find_ids(entry.subject_platform_id, entry.tracking_key);
        std::string key = build_session_key(entry.subject_platform_id, entry.tracking_key);
        sessions.insert_or_assign(std::move(key), UsageSession{std::move(entry.subject_platform_id),
                                                               std::move(entry.tracking_key),
                                                               std::move(entry.display_name), std::move(ids),
                                                               instants->active_since, instants->last_known_active,
                                                               instants->last_accounted});
    }
    return {};
}

Restored restore_snapshot_app_sessions(RuntimeState& runtime, const ProcessIndex& index,
                                       std::vector<SnapshotAppSession> entries) {
    return restore_sessions(runtime.active_app_sessions, std::move(entries),
                            [&](std::string_view subject, std::string_view key) { return index.app(subject, key); });
}

Restored restore_snapshot_group_sessions(RuntimeState& runtime, const ProcessIndex& index,
                                         std::vector<SnapshotGroupSession> entries) {
    return restore_sessions(runtime.active_group_sessions, std::move(entries),
                            [&](std::string_view subject, std::string_view key) { return index.group(subject, key); });
}

// Processes never open screen sessions on import: only listed ones come back, each counting
// every process of its subject.
Restored restore_snapshot_screen_sessions(RuntimeState& runtime, const ProcessIndex& index,
                                          std::vector<SnapshotScreenSession> entries) {
    for (SnapshotScreenSession& entry : entries) {
        auto instants = read_session_instants(entry);
        if (!instants) return std::unexpected(std::move(instants.error()));
        std::set<std::int32_t> ids = index.subject(entry.subject_platform_id);
        std::string subject = entry.subject_platform_id;
        runtime.active_screen_sessions.insert_or_assign(
            std::move(subject), ScreenSession{std::move(entry.subject_platform_id), std::move(ids),
                                              instants->active_since, instants->last_known_active,
                                              instants->last_accounted});
    }
    return {};
}

Restored restore_snapshot_user_activity(RuntimeState& runtime, std::vector<SnapshotUserActivity> entries) {
    for (SnapshotUserActivity& entry : entries) {
        auto idle_started = read_instant(entry.idle_started_at_utc);
        if (!idle_started) return std::unexpected(std::move(idle_started.error()));
        runtime.user_activity.insert_or_assign(std::move(entry.subject_platform_id),
                                               UserActivity{entry.foreground_process_id, *idle_started});
    }
    return {};
}

Restored restore_locked_subjects(RuntimeState& runtime, std::vector<SnapshotLockedSubject> entries) {
    for (SnapshotLockedSubject& entry : entries) {
        auto locked_at = read_instant(entry.locked_at_utc);
        if (!locked_at) return std::unexpected(std::move(locked_at.error()));
        runtime.locked_subjects.insert_or_assign(std::move(entry.subject_platform_id), *locked_at);
    }
    return {};
}

// What a bucket's limit bills under the policy in force: the components its limit bills, or
// foreground alone when no limit has its key. A year of buckets names few targets, so each subject
// and tracking key is looked up once.
class BilledComponents {
public:
    explicit BilledComponents(const PolicyState& policy) : policy_(policy) {}

    const UsageAccounting& of(std::string_view subject, std::string_view tracking_key) {
        // The subject's length first keeps two different pairs from making one key.
        key_.assign(std::to_string(subject.size())).append(":").append(subject).append(tracking_key);
        if (const auto known = known_.find(key_); known != known_.end()) return known->second;
        const TimeLimitPolicy* limit = get_time_limit_policy_by_tracking_key(policy_, subject, tracking_key);
        return known_
            .emplace(key_, limit != nullptr ? limit->usage_accounting : UsageAccounting{true, false, false, std::nullopt})
            .first->second;
    }

private:
    const PolicyState& policy_;
    std::string key_;  // reused for every lookup
    TextMap<UsageAccounting> known_;
};

void restore_usage_tables(RuntimeState& runtime, const PolicyState& policy, const CoreSnapshot& snapshot) {
    runtime.usage_buckets.reserve(snapshot.usage_buckets.size());
    runtime.billable_seconds.reserve(snapshot.usage_buckets.size());
    BilledComponents billed(policy);
    for (const SnapshotUsageBucket& entry : snapshot.usage_buckets) {
        std::string key = build_state_key(entry.subject_platform_id, entry.tracking_key, entry.usage_date);
        const UsageAccounting& accounting = billed.of(entry.subject_platform_id, entry.tracking_key);
        runtime.billable_seconds.insert_or_assign(key, billable_seconds(entry.usage, accounting));
        runtime.usage_buckets.insert_or_assign(std::move(key), entry.usage);
    }
    for (const SnapshotWarningState& entry : snapshot.warning_state) {
        runtime.warning_state[build_state_key(entry.subject_platform_id, entry.tracking_key, entry.usage_date)].insert(
            entry.threshold_seconds);
    }
    for (const SnapshotBlockedState& entry : snapshot.blocked_state) {
        runtime.blocked_state.insert(build_state_key(entry.subject_platform_id, entry.tracking_key, entry.usage_date));
    }
}

Restored restore_time_extension_requests(RuntimeState& runtime, std::vector<SnapshotTimeExtensionRequest> entries) {
    for (SnapshotTimeExtensionRequest& entry : entries) {
        auto requested_at = read_instant(entry.requested_at_utc);
        if (!requested_at) return std::unexpected(std::move(requested_at.error()));
        auto decided_at = read_instant(entry.decided_at_utc);
        if (!decided_at) return std::unexpected(std::move(decided_at.error()));
        std::string key = build_request_key(entry.subject_platform_id, entry.request_id);
        runtime.time_extension_requests.insert_or_assign(
            std::move(key),
            TimeExtensionRequestState{std::move(entry.subject_platform_id), std::move(entry.request_id),
                                      std::move(entry.tracking_key), std::move(entry.display_name),
                                      entry.requested_minutes, *requested_at, entry.status,
                                      std::move(entry.request_message), entry.granted_minutes.value_or(0), *decided_at,
                                      std::move(entry.decision_message)});
    }
    return {};
}

// The runtime state the document describes, read in document order; the first entry that does
// not read refuses the whole document.
std::expected<RuntimeState, Error> restore_runtime(const PolicyState& policy, CoreSnapshot snapshot) {
    RuntimeState restored;
    Restored step = restore_snapshot_processes(restored, std::move(snapshot.active_processes));
    if (!step) return std::unexpected(std::move(step.error()));
    const ProcessIndex index(restored);
    step = restore_snapshot_app_sessions(restored, index, std::move(snapshot.active_app_sessions));
    if (!step) return std::unexpected(std::move(step.error()));
    step = restore_snapshot_group_sessions(restored, index, std::move(snapshot.active_group_sessions));
    if (!step) return std::unexpected(std::move(step.error()));
    step = restore_snapshot_screen_sessions(restored, index, std::move(snapshot.active_screen_sessions));
    if (!step) return std::unexpected(std::move(step.error()));
    step = restore_snapshot_user_activity(restored, std::move(snapshot.user_activity));
    if (!step) return std::unexpected(std::move(step.error()));
    step = restore_locked_subjects(restored, std::move(snapshot.locked_subjects));
    if (!step) return std::unexpected(std::move(step.error()));
    restore_usage_tables(restored, policy, snapshot);
    step = restore_time_extension_requests(restored, std::move(snapshot.time_extension_requests));
    if (!step) return std::unexpected(std::move(step.error()));
    restored.pending_child_notifications = std::move(snapshot.pending_child_notifications);
    return restored;
}

}  // namespace

std::expected<SnapshotImportResult, Error> PolicyCore::import_snapshot(CoreSnapshot snapshot) {
    if (snapshot.type != "core_snapshot") return refuse_import("type must be core_snapshot");
    const std::int64_t revision = snapshot.policy_revision;
    auto restored = restore_runtime(policy_, std::move(snapshot));
    if (!restored) return std::unexpected(std::move(restored.error()));

    // Only now is the old state let go. Visibility reports and remote usage are not carried by a
    // snapshot: groups count as visible again, and remote usage must be reported again to count.
    runtime_ = std::move(*restored);

    SnapshotImportResult result;
    result.policy_revision = revision;
    result.restored_active_process_count = runtime_.active_processes.size();
    result.restored_usage_bucket_count = runtime_.usage_buckets.size();
    return result;
}

}  // namespace norvale::policy
