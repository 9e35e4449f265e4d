// Lease-based usage accounting: the passes that bring every running session up to an event's
// instant, the usage buckets with their billable totals, and the live and remaining seconds of a
// target.
//
// A running session is believed active for at most one lease past its cursor without new evidence,
// so a gap in the caller's ticks (the daemon stopped, the machine slept) costs the child at most one
// lease of usage.
#include <algorithm>
#include <set>
#include <string>

#include "core/engine/policy_core.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "util/keys.hpp"
#include "util/time_units.hpp"
#include "util/usage_date.hpp"

namespace norvale::policy {
namespace {

bool is_screen_limit_kind(const TimeLimitPolicy& limit) { return limit.kind == LimitKind::device() || limit.kind == LimitKind::global(); }

// One pass writes a span's usage for at most its last this many usage days. A span only gets longer
// after a long gap with a lease configured that long, or while a child stays locked across it; the
// buckets of days further back would only be written, never read for a decision, and writing them
// would take one step and one bucket per day of the gap.
constexpr std::int64_t kMaxWrittenUsageDays = 62;

// Where the written part of [from, to) begins.
Instant written_from(Instant from, Instant to, std::int32_t offset_minutes, std::int64_t reset_seconds) {
    return std::max(from, start_of_recent_usage_days(to, offset_minutes, reset_seconds, kMaxWrittenUsageDays));
}

// Whole seconds of [from, to) that are left unwritten, counted as accounted all the same.
std::int64_t unwritten_seconds(Instant from, Instant written_from) {
    return from < written_from ? whole_seconds_between(from, written_from) : 0;
}

// The usage accounting that governs a tracking key: its time limit's, else its rule's; null when
// the policy has neither, and then nothing is written for the key.
const UsageAccounting* governing_accounting(const PolicyState& policy, std::string_view subject,
                                            std::string_view tracking_key) {
    if (const TimeLimitPolicy* limit = get_time_limit_policy_by_tracking_key(policy, subject, tracking_key)) {
        return &limit->usage_accounting;
    }
    if (const PolicyRule* rule = get_policy_by_tracking_key(policy, subject, tracking_key)) {
        return &rule->usage_accounting;
    }
    return nullptr;
}

std::int64_t batches_total(const std::vector<UsageBatch>& batches) {
    std::int64_t total = 0;
    for (const UsageBatch& batch : batches) total += breakdown_total(batch.breakdown);
    return total;
}

std::int32_t saturating_add_i32(std::int32_t a, std::int32_t b) { return saturate_i32(static_cast<std::int64_t>(a) + b); }

// What the lease pass does with one session: account [from, end) and then either move the cursor
// or, when the lease ran out, close the session.
struct LeaseSpan {
    Instant from;
    Instant end;
    bool expired = false;
    std::int64_t whole_seconds = 0;  // whole seconds of [from, end), the default accounted count
};

// None when the session does not take part: no process, a locked subject, no cursor, or a cursor
// not earlier than `now` (a clock that went back accounts nothing).
template <class Session>
std::optional<LeaseSpan> lease_span(const Session& session, const TextMap<Instant>& locked_subjects, Instant now,
                                    std::int64_t lease_seconds) {
    if (session.runtime_ids.empty() || locked_subjects.contains(session.subject_platform_id) ||
        !session.last_known_active || !(*session.last_known_active < now)) {
        return std::nullopt;
    }
    LeaseSpan span;
    span.from = *session.last_known_active;
    span.expired = lease_seconds < whole_seconds_between(span.from, now);
    span.end = span.expired ? add_seconds(span.from, lease_seconds) : now;
    span.whole_seconds = std::max<std::int64_t>(whole_seconds_between(span.from, span.end), 0);
    return span;
}

// Closes the session whose lease ran out, or moves its cursor over the `accounted` seconds.
template <class Session>
void finish_lease_span(Session& session, const LeaseSpan& span, std::int64_t accounted,
                       std::set<std::int32_t>& expired_ids) {
    if (span.expired) {
        session.active_since.reset();
        session.last_known_active.reset();
        session.last_accounted.reset();
        expired_ids.insert(session.runtime_ids.begin(), session.runtime_ids.end());
        return;
    }
    const Instant cursor = advance_accounted_utc(span.from, span.end, accounted);
    session.last_known_active = cursor;
    session.last_accounted = cursor;
}

// True when a session of a locked subject runs with a cursor earlier than `now`.
template <class Session>
bool is_paused_and_behind(const Session& session, const TextMap<Instant>& locked_subjects, Instant now) {
    return !session.runtime_ids.empty() && locked_subjects.contains(session.subject_platform_id) &&
           session.last_known_active && *session.last_known_active < now;
}

template <class Session>
void move_cursor(Session& session, Instant to) {
    session.last_known_active = to;
    session.last_accounted = to;
}

}  // namespace

bool PolicyCore::apply_leases(Instant now, std::int32_t offset_minutes) {
    const std::int64_t lease = config_.lease_duration_seconds;
    const std::int64_t reset = config_.day_reset_seconds;
    bool changed = false;
    std::set<std::int32_t> expired_ids;

    // Accounting writes only the usage tables, so the session tables can be walked in place.
    const auto account_usage_sessions = [&](TextMap<UsageSession>& sessions, auto is_foreground) {
        for (auto& [key, session] : sessions) {
            const std::optional<LeaseSpan> span = lease_span(session, runtime_.locked_subjects, now, lease);
            if (!span) continue;
            std::int64_t accounted = span->whole_seconds;
            const std::string& subject = session.subject_platform_id;
            if (const UsageAccounting* accounting = governing_accounting(policy_, subject, session.tracking_key)) {
                const auto activity = runtime_.user_activity.find(subject);
                const std::optional<Instant> idle_started =
                    activity == runtime_.user_activity.end() ? std::nullopt : activity->second.idle_started_at;
                const Instant written = written_from(span->from, span->end, offset_minutes, reset);
                const std::vector<UsageBatch> batches =
                    build_usage_batches(reset, written, span->end, offset_minutes, is_foreground(key, session),
                                        idle_started, *accounting);
                accounted = batches_total(batches) + unwritten_seconds(span->from, written);
                apply_breakdown_batches(subject, session.tracking_key, batches, *accounting);
            }
            finish_lease_span(session, *span, accounted, expired_ids);
            changed = true;
        }
    };

    // An app's time is foreground while the child uses one of its processes; a web target's always.
    account_usage_sessions(runtime_.active_app_sessions, [&](const std::string&, const UsageSession& session) {
        if (is_web_tracking_key(session.tracking_key)) return true;
        const auto activity = runtime_.user_activity.find(session.subject_platform_id);
        if (activity == runtime_.user_activity.end() || !activity->second.foreground_process_id) return false;
        return session.runtime_ids.contains(*activity->second.foreground_process_id);
    });
    // A group's time is foreground unless the group was reported hidden.
    account_usage_sessions(runtime_.active_group_sessions, [&](const std::string& key, const UsageSession&) {
        const auto visibility = runtime_.group_visibility.find(key);
        return visibility == runtime_.group_visibility.end() || visibility->second;
    });

    // Screen time is always foreground and never idle; it is written under each screen limit.
    for (auto& [subject_key, session] : runtime_.active_screen_sessions) {
        const std::optional<LeaseSpan> span = lease_span(session, runtime_.locked_subjects, now, lease);
        if (!span) continue;
        std::int64_t accounted = span->whole_seconds;
        const std::string& subject = session.subject_platform_id;
        for (const TimeLimitPolicy* screen_limit : get_effective_time_limit_policies_for_user(policy_, subject)) {
            const TimeLimitPolicy& limit = *screen_limit;
            if (!is_screen_limit_kind(limit)) continue;
            const Instant written = written_from(span->from, span->end, offset_minutes, reset);
            const std::vector<UsageBatch> batches = build_usage_batches(reset, written, span->end, offset_minutes,
                                                                        true, std::nullopt, limit.usage_accounting);
            accounted = batches_total(batches) + unwritten_seconds(span->from, written);
            apply_breakdown_batches(subject, limit.tracking_key, batches, limit.usage_accounting);
        }
        finish_lease_span(session, *span, accounted, expired_ids);
        changed = true;
    }

    std::vector<std::int32_t> expired_active;
    expired_active.reserve(expired_ids.size());
    for (const std::int32_t pid : expired_ids) {
        const auto process = runtime_.active_processes.find(pid);
        if (process == runtime_.active_processes.end()) continue;
        lease_expired_process_starts_[pid] = process->second.process_started_at;
        expired_active.push_back(pid);
    }
    remove_active_processes(expired_active, now);
    return changed;
}

bool PolicyCore::apply_paused_leases(Instant now, std::int32_t offset_minutes) {
    if (runtime_.locked_subjects.empty()) return false;
    const std::int64_t reset = config_.day_reset_seconds;
    bool changed = false;

    // Locked time has no lease cap: the lock itself is the evidence of where the child is.
    for (TextMap<UsageSession>* sessions : {&runtime_.active_app_sessions, &runtime_.active_group_sessions}) {
        for (auto& [key, session] : *sessions) {
            if (!is_paused_and_behind(session, runtime_.locked_subjects, now)) continue;
            const std::string& subject = session.subject_platform_id;
            if (const UsageAccounting* accounting = governing_accounting(policy_, subject, session.tracking_key)) {
                apply_breakdown_batches(subject, session.tracking_key,
                                        build_locked_usage_batches(
                                            reset, written_from(*session.last_known_active, now, offset_minutes, reset),
                                            now, offset_minutes),
                                        *accounting);
            }
            move_cursor(session, now);
            changed = true;
        }
    }
    for (auto& [subject_key, session] : runtime_.active_screen_sessions) {
        if (!is_paused_and_behind(session, runtime_.locked_subjects, now)) continue;
        const std::string& subject = session.subject_platform_id;
        for (const TimeLimitPolicy* screen_limit : get_effective_time_limit_policies_for_user(policy_, subject)) {
            const TimeLimitPolicy& limit = *screen_limit;
            if (!is_screen_limit_kind(limit)) continue;
            apply_breakdown_batches(subject, limit.tracking_key,
                                    build_locked_usage_batches(
                                        reset, written_from(*session.last_known_active, now, offset_minutes, reset),
                                        now, offset_minutes),
                                    limit.usage_accounting);
        }
        move_cursor(session, now);
        changed = true;
    }
    return changed;
}

bool PolicyCore::pause_subject_accounting(std::string_view subject, Instant at) {
    bool changed = false;
    const auto [locked, inserted] = runtime_.locked_subjects.try_emplace(std::string(subject), at);
    if (inserted || locked->second != at) {
        locked->second = at;
        changed = true;
    }
    for (TextMap<UsageSession>* sessions : {&runtime_.active_app_sessions, &runtime_.active_group_sessions}) {
        for (auto& [key, session] : *sessions) {
            if (session.subject_platform_id != subject || session.runtime_ids.empty()) continue;
            move_cursor(session, at);
            changed = true;
        }
    }
    const auto screen = runtime_.active_screen_sessions.find(subject);
    if (screen != runtime_.active_screen_sessions.end() && !screen->second.runtime_ids.empty()) {
        move_cursor(screen->second, at);
        changed = true;
    }
    return changed;
}

void PolicyCore::apply_breakdown_batches(std::string_view subject, std::string_view tracking_key,
                                         const std::vector<UsageBatch>& batches, const UsageAccounting& accounting) {
    for (const UsageBatch& batch : batches) {
        add_usage_breakdown(subject, tracking_key, batch.usage_date, batch.breakdown, accounting);
    }
}

void PolicyCore::add_usage_breakdown(std::string_view subject, std::string_view tracking_key,
                                     std::string_view usage_date, const UsageTimeBreakdown& breakdown,
                                     const UsageAccounting& accounting) {
    if (breakdown_total(breakdown) < 1) return;
    const std::string key = build_state_key(subject, tracking_key, usage_date);
    UsageTimeBreakdown& bucket = runtime_.usage_buckets[key];
    bucket.foreground_seconds = saturating_add_i32(bucket.foreground_seconds, breakdown.foreground_seconds);
    bucket.background_seconds = saturating_add_i32(bucket.background_seconds, breakdown.background_seconds);
    bucket.idle_seconds = saturating_add_i32(bucket.idle_seconds, breakdown.idle_seconds);
    bucket.locked_seconds = saturating_add_i32(bucket.locked_seconds, breakdown.locked_seconds);
    runtime_.billable_seconds[key] = billable_seconds(bucket, accounting);

    // A device-scoped rule counts under "<key>:<device id>"; its use counts toward the plain key too.
    const std::string_view device = config_.device_id;
    const auto has_device_suffix = [&](std::string_view key) {
        return key.size() > device.size() && key.ends_with(device) && key[key.size() - device.size() - 1] == ':';
    };
    if (!has_device_suffix(tracking_key)) return;
    std::string_view plain = tracking_key;
    while (has_device_suffix(plain)) plain.remove_suffix(device.size() + 1);
    add_usage_breakdown(subject, plain, usage_date, breakdown, accounting);
}

std::int32_t PolicyCore::live_seconds_for_tracking(std::string_view subject, std::string_view tracking_key, Instant now,
                                                   std::int32_t offset_minutes, std::string_view usage_date) const {
    if (runtime_.locked_subjects.contains(subject)) return 0;

    std::optional<Instant> cursor;
    const auto cursor_of = [&](const auto& sessions, std::string_view key) {
        const auto it = sessions.find(key);
        if (it != sessions.end()) cursor = it->second.last_known_active;
    };
    const TimeLimitPolicy* limit = get_time_limit_policy_by_tracking_key(policy_, subject, tracking_key);
    const bool group = limit != nullptr ? limit->kind == LimitKind::group() : tracking_key.starts_with("group:");
    const bool screen = limit != nullptr ? is_screen_limit_kind(*limit) : tracking_key.starts_with("screen:");
    if (screen)
        cursor_of(runtime_.active_screen_sessions, subject);
    else if (group)
        cursor_of(runtime_.active_group_sessions, build_session_key(subject, tracking_key));
    else
        cursor_of(runtime_.active_app_sessions, build_session_key(subject, tracking_key));
    if (!cursor) return 0;

    return usage_date_seconds_within(*cursor, now, offset_minutes, config_.day_reset_seconds, usage_date);
}

std::int32_t PolicyCore::remaining_seconds_for_tracking(std::string_view subject, std::string_view tracking_key,
                                                        std::int32_t daily_limit_seconds, Instant now,
                                                        std::int32_t offset_minutes,
                                                        std::string_view usage_date) const {
    const std::string key = build_state_key(subject, tracking_key, usage_date);
    const auto value_of = [&](const TextMap<std::int32_t>& table) -> std::int64_t {
        const auto it = table.find(key);
        return it == table.end() ? 0 : it->second;
    };
    const std::int64_t used = value_of(runtime_.billable_seconds) +
                              live_seconds_for_tracking(subject, tracking_key, now, offset_minutes, usage_date);
    return saturate_i32(static_cast<std::int64_t>(daily_limit_seconds) - value_of(runtime_.remote_usage_seconds) -
                        used);
}

}  // namespace norvale::policy
