#include "core/engine/session_events.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/engine/processing_results.hpp"
#include "util/keys.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

ProcessingResult applied(const PolicyCore& core, std::string_view event_id, bool state_changed, bool snapshot_dirty,
                         std::string_view reason) {
    return processing_result(core.policy().policy_revision, event_id, true, Disposition::applied, state_changed,
                             snapshot_dirty, reason, {});
}

// The subject as received, when it names someone.
std::optional<std::string_view> usable_subject(const std::optional<std::string>& subject) {
    if (!subject || is_blank(*subject)) return std::nullopt;
    return *subject;
}

template <class Session>
bool resume_from(Session& session, Instant at) {
    if (session.runtime_ids.empty()) return false;
    session.last_known_active = at;
    session.last_accounted = at;
    return true;
}

// Active use counts again from `at`: the locked time before it has been accounted as such.
bool resume_subject_accounting(RuntimeState& runtime, std::string_view subject, Instant at) {
    bool changed = runtime.locked_subjects.erase(std::string(subject)) > 0;
    for (TextMap<UsageSession>* sessions : {&runtime.active_app_sessions, &runtime.active_group_sessions}) {
        for (auto& [key, session] : *sessions) {
            if (session.subject_platform_id == subject) changed = resume_from(session, at) || changed;
        }
    }
    const auto screen = runtime.active_screen_sessions.find(subject);
    if (screen != runtime.active_screen_sessions.end()) changed = resume_from(screen->second, at) || changed;
    return changed;
}

}  // namespace

ProcessingResult handle_session_lock_changed(PolicyCore& core, std::string_view event_id,
                                             const SessionActivityPayload& payload, Instant at,
                                             std::int32_t offset_minutes, bool locked) {
    const auto subject = usable_subject(payload.subject_platform_id);
    if (!subject) return ignored_result(core, event_id, "ignored_missing_subject");
    bool changed = core.apply_leases(at, offset_minutes);
    changed = core.apply_paused_leases(at, offset_minutes) || changed;
    if (locked) {
        changed = core.pause_subject_accounting(*subject, at) || changed;
        return applied(core, event_id, changed, changed, "session_locked_accounting_paused");
    }
    changed = resume_subject_accounting(core.runtime(), *subject, at) || changed;
    return applied(core, event_id, changed, changed, "session_unlocked_accounting_resumed");
}

ProcessingResult handle_session_idle_changed(PolicyCore& core, std::string_view event_id,
                                             const SessionActivityPayload& payload, Instant at,
                                             std::int32_t offset_minutes, bool started) {
    const auto subject = usable_subject(payload.subject_platform_id);
    if (!subject) return ignored_result(core, event_id, "ignored_missing_subject");
    const bool accounted = core.apply_leases(at, offset_minutes);
    UserActivity& activity = core.runtime().user_activity[std::string(*subject)];
    activity.idle_started_at = started ? std::optional<Instant>(at) : std::nullopt;
    return applied(core, event_id, true, accounted, "allowed_tracking_started");
}

ProcessingResult handle_foreground_app_changed(PolicyCore& core, std::string_view event_id,
                                               const ForegroundAppChangedPayload& payload, Instant at,
                                               std::int32_t offset_minutes) {
    const auto subject = usable_subject(payload.subject_platform_id);
    if (!subject) return ignored_result(core, event_id, "ignored_missing_subject");
    const bool accounted = core.apply_leases(at, offset_minutes);
    core.runtime().user_activity[std::string(*subject)].foreground_process_id = payload.process_id;
    return applied(core, event_id, true, accounted, "allowed_tracking_started");
}

ProcessingResult handle_group_visibility_changed(PolicyCore& core, std::string_view event_id,
                                                 const GroupVisibilityChangedPayload& payload, Instant at,
                                                 std::int32_t offset_minutes) {
    const auto subject = usable_subject(payload.subject_platform_id);
    if (!subject) return ignored_result(core, event_id, "ignored_missing_subject");
    if (is_blank(payload.tracking_key)) return ignored_result(core, event_id, "ignored_missing_tracking_key");
    const bool accounted = core.apply_leases(at, offset_minutes);
    const auto [entry, inserted] =
        core.runtime().group_visibility.try_emplace(build_session_key(*subject, payload.tracking_key), payload.visible);
    const bool changed = inserted || entry->second != payload.visible;
    entry->second = payload.visible;
    return applied(core, event_id, changed, accounted,
                   payload.visible ? "group_visible_accounting_foreground" : "group_hidden_accounting_background");
}

ProcessingResult handle_remote_usage_observed(PolicyCore& core, std::string_view event_id,
                                              const RemoteUsageObservedPayload& payload) {
    const std::string_view subject = payload.subject_platform_id ? trim(*payload.subject_platform_id) : "";
    const std::string_view tracking_key = trim(payload.tracking_key);
    const std::string_view usage_date = trim(payload.usage_date);
    if (subject.empty() || tracking_key.empty() || usage_date.empty()) {
        return ignored_result(core, event_id, "ignored_missing_subject");
    }
    core.runtime().remote_usage_seconds.insert_or_assign(build_state_key(subject, tracking_key, usage_date),
                                                         std::max(payload.remote_consumed_seconds, 0));
    return applied(core, event_id, true, true, "remote_usage_recorded");
}

}  // namespace norvale::policy
