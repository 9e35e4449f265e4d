// Registering running processes and the app, group and screen sessions they feed.
#include <algorithm>
#include <utility>

#include "core/engine/policy_core.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "util/keys.hpp"

namespace norvale::policy {
namespace {

// Joins `process_id` to the app or group session under the subject and tracking key, opening it
// when missing. An empty session starts again from this process: opened at its start, accounted
// from `accounting_start`. A running one keeps its cursor.
void join_usage_session(TextMap<UsageSession>& sessions, const std::string& subject, const std::string& tracking_key,
                        const std::string& display_name, std::int32_t process_id, Instant started_at,
                        Instant accounting_start) {
    const std::string key = build_session_key(subject, tracking_key);
    auto it = sessions.find(key);
    if (it == sessions.end()) {
        it = sessions.emplace(key, UsageSession{subject, tracking_key, display_name, {}, {}, {}, {}}).first;
    }
    UsageSession& session = it->second;
    if (session.runtime_ids.empty()) {
        session.active_since = started_at;
        session.last_known_active = accounting_start;
        session.last_accounted = accounting_start;
    }
    session.runtime_ids.insert(process_id);
    if (!session.active_since || started_at < *session.active_since) session.active_since = started_at;
    session.display_name = display_name;
}

// Drops the process id from the session under `key`; a session left without processes is closed.
template <class Session>
void leave_session(TextMap<Session>& sessions, std::string_view key, std::int32_t process_id) {
    const auto it = sessions.find(key);
    if (it == sessions.end()) return;
    it->second.runtime_ids.erase(process_id);
    if (it->second.runtime_ids.empty()) sessions.erase(it);
}

template <class Session>
std::vector<std::int32_t> ids_of(const TextMap<Session>& sessions, std::string_view key) {
    const auto it = sessions.find(key);
    if (it == sessions.end()) return {};
    return {it->second.runtime_ids.begin(), it->second.runtime_ids.end()};
}

}  // namespace

bool PolicyCore::add_active_process(ActiveProcess process, Instant accounting_start) {
    const std::int32_t pid = process.process_id;
    const auto [inserted, added] = runtime_.active_processes.try_emplace(pid, std::move(process));
    if (!added) return false;
    const ActiveProcess& active = inserted->second;
    const Instant started_at = active.process_started_at;

    join_usage_session(runtime_.active_app_sessions, active.subject_platform_id, active.app_tracking_key,
                       active.display_name, pid, started_at, accounting_start);
    if (active.group_tracking_key) {
        join_usage_session(runtime_.active_group_sessions, active.subject_platform_id, *active.group_tracking_key,
                           active.group_display_name.value_or(active.display_name), pid, started_at, accounting_start);
    }

    // The screen session keeps its `active_since` even when it held no process: the child's screen
    // time began when it was opened.
    auto [screen, opened] = runtime_.active_screen_sessions.try_emplace(active.subject_platform_id);
    ScreenSession& session = screen->second;
    if (opened) session = ScreenSession{active.subject_platform_id, {}, started_at, accounting_start, accounting_start};
    session.runtime_ids.insert(pid);
    if (!session.active_since || started_at < *session.active_since) session.active_since = started_at;
    if (session.runtime_ids.size() == 1) {
        session.last_known_active = accounting_start;
        session.last_accounted = accounting_start;
    }
    return true;
}

// Takes the process out of the active processes and its sessions. True when it was the foreground
// process of its subject, whose new foreground the caller then chooses.
bool PolicyCore::detach_active_process(std::int32_t process_id, std::string& subject_out) {
    const auto found = runtime_.active_processes.find(process_id);
    if (found == runtime_.active_processes.end()) return false;
    const ActiveProcess process = std::move(found->second);
    runtime_.active_processes.erase(found);
    const std::string& subject = process.subject_platform_id;

    leave_session(runtime_.active_app_sessions, build_session_key(subject, process.app_tracking_key), process_id);
    if (process.group_tracking_key) {
        leave_session(runtime_.active_group_sessions, build_session_key(subject, *process.group_tracking_key),
                      process_id);
    }
    leave_session(runtime_.active_screen_sessions, subject, process_id);

    const auto activity = runtime_.user_activity.find(subject);
    subject_out = subject;
    return activity != runtime_.user_activity.end() && activity->second.foreground_process_id == process_id;
}

// The foreground passes to the subject's process that started last; of equal starts the lowest
// process id, so that the choice does not depend on the table's order. One pass over the processes
// serves every subject in `subjects` (those that lost their foreground process).
void PolicyCore::choose_foregrounds(const TextSet& subjects) {
    TextMap<const ActiveProcess*> next;
    for (const std::string& subject : subjects) next.emplace(subject, nullptr);
    for (const auto& [pid, candidate] : runtime_.active_processes) {
        const auto slot = next.find(candidate.subject_platform_id);
        if (slot == next.end()) continue;
        const ActiveProcess*& best = slot->second;
        if (best == nullptr || best->process_started_at < candidate.process_started_at ||
            (best->process_started_at == candidate.process_started_at && pid < best->process_id)) {
            best = &candidate;
        }
    }
    for (const auto& [subject, best] : next) {
        const auto activity = runtime_.user_activity.find(subject);
        if (activity == runtime_.user_activity.end()) continue;
        activity->second.foreground_process_id =
            best == nullptr ? std::nullopt : std::optional<std::int32_t>(best->process_id);
    }
}

bool PolicyCore::remove_active_process(std::int32_t process_id, Instant now) {
    const std::int32_t ids[] = {process_id};
    return remove_active_processes(ids, now);
}

bool PolicyCore::remove_active_processes(std::span<const std::int32_t> process_ids, Instant) {
    bool removed = false;
    TextSet lost_foreground;
    std::string subject;
    for (const std::int32_t pid : process_ids) {
        if (!runtime_.active_processes.contains(pid)) continue;
        removed = true;
        if (detach_active_process(pid, subject)) lost_foreground.insert(subject);
    }
    if (!lost_foreground.empty()) choose_foregrounds(lost_foreground);
    return removed;
}

std::vector<std::int32_t> PolicyCore::active_runtime_ids_for_tracking(std::string_view subject,
                                                                      std::string_view tracking_key) const {
    const TimeLimitPolicy* limit = get_time_limit_policy_by_tracking_key(policy_, subject, tracking_key);
    const LimitKind kind = limit == nullptr ? LimitKind() : limit->kind;
    if (kind == LimitKind::device() || kind == LimitKind::global() || tracking_key.starts_with("screen:")) {
        return ids_of(runtime_.active_screen_sessions, subject);
    }
    const std::string key = build_session_key(subject, tracking_key);
    if (kind == LimitKind::group() || tracking_key.starts_with("group:")) return ids_of(runtime_.active_group_sessions, key);
    return ids_of(runtime_.active_app_sessions, key);
}

}  // namespace norvale::policy
