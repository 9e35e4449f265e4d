#include "core/engine/timer_tick.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/actions.hpp"
#include "core/engine/processing_results.hpp"
#include "core/engine/replenishment.hpp"
#include "core/engine/warnings.hpp"
#include "core/policy/limit_arithmetic.hpp"
#include "core/policy/limit_selection.hpp"
#include "core/policy/rule_state.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "util/keys.hpp"
#include "util/usage_date.hpp"

namespace norvale::policy {
namespace {

constexpr std::string_view kAllowed = "allowed_tracking_started";
constexpr std::string_view kScheduleReason = "blocked_schedule_window";
constexpr std::string_view kScheduleMessage = "Outside allowed local time window.";

// One enforcing tick: its instant, and the actions and change it has produced so far.
struct Tick {
    PolicyCore& core;
    Instant now;
    std::int32_t offset_minutes;
    std::string usage_date;
    std::vector<ActionRequest> actions;
    bool changed = false;
};

// Warnings and blocks belong to one usage day: those of any other day are dropped.
bool forget_other_days(RuntimeState& runtime, std::string_view usage_date) {
    const auto other_day = [&](const std::string& key) { return !split_state_key_of_date(key, usage_date); };
    const std::size_t removed =
        std::erase_if(runtime.warning_state, [&](const auto& e) { return other_day(e.first); }) +
        std::erase_if(runtime.blocked_state, other_day);
    return removed > 0;
}

bool is_exhausted(const ApplicableTimeLimitState& state) {
    return state.blocked || (state.daily_limit_seconds > 0 && state.remaining_seconds < 1);
}

bool is_used_up(const ApplicableTimeLimitState& state) {
    return state.daily_limit_seconds > 0 && state.remaining_seconds < 1;
}

void end_processes(Tick& tick, const std::vector<std::int32_t>& process_ids) {
    tick.core.remove_active_processes(process_ids, tick.now);
    tick.changed = true;
}

// Tells the child the target is blocked and ends its processes.
void block(Tick& tick, std::string_view subject, std::string_view tracking_key, std::string_view display_name,
           std::string_view reason, std::vector<std::int32_t> process_ids, std::string_view message) {
    tick.actions.push_back(notification_action(tick.core, subject, tracking_key, display_name, reason, "blocked",
                                               std::nullopt, std::nullopt));
    tick.actions.push_back(
        terminate_action(tick.core, subject, tracking_key, display_name, reason, process_ids, message));
    end_processes(tick, process_ids);
}

// Ends the processes of a session whose limit is used up. The limit is recorded as blocked for the
// day, and the child told so the first time only; the processes are ended every time they are found.
void end_exhausted(Tick& tick, std::string_view subject, const ApplicableTimeLimitState& chosen,
                   std::vector<std::int32_t> process_ids, std::string_view message) {
    const TimeLimitPolicy& limit = chosen.limit;
    const std::string_view reason = exhaustion_reason_code(limit);
    if (is_used_up(chosen) && tick.core.runtime()
                                  .blocked_state.insert(build_state_key(subject, limit.tracking_key, tick.usage_date))
                                  .second) {
        tick.actions.push_back(notification_action(tick.core, subject, limit.tracking_key, limit.display_name, reason,
                                                   "blocked", std::nullopt, std::nullopt));
    }
    tick.actions.push_back(
        terminate_action(tick.core, subject, limit.tracking_key, limit.display_name, reason, process_ids, message));
    end_processes(tick, process_ids);
}

// Warns about the limit with the least time left among those with a quota.
void warn(Tick& tick, std::string_view subject, const std::vector<ApplicableTimeLimitState>& states) {
    std::vector<ApplicableTimeLimitState> with_quota;
    std::copy_if(states.begin(), states.end(), std::back_inserter(with_quota),
                 [](const ApplicableTimeLimitState& state) { return state.daily_limit_seconds > 0; });
    const ApplicableTimeLimitState* least = least_remaining_time_limit(with_quota);
    if (least == nullptr) return;
    std::vector<ActionRequest> warnings =
        maybe_warning_actions(tick.core, subject, least->limit.tracking_key, least->limit.display_name, tick.usage_date,
                              least->remaining_seconds);
    if (warnings.empty()) return;
    std::move(warnings.begin(), warnings.end(), std::back_inserter(tick.actions));
    tick.changed = true;
}

// The running sessions of a table, in key order, copied: enforcing removes processes and sessions.
template <class Session>
std::vector<Session> running_sessions(const TextMap<Session>& table) {
    std::vector<std::pair<std::string, Session>> running;
    for (const auto& [key, session] : table) {
        if (!session.runtime_ids.empty()) running.emplace_back(key, session);
    }
    std::sort(running.begin(), running.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Session> sessions;
    for (auto& entry : running) sessions.push_back(std::move(entry.second));
    return sessions;
}

// A parent block in force ends every process of the session that is still running, whenever it
// started: the parent asked for the app to stop now. True when it ended any.
bool enforce_parent_block(Tick& tick, const ActiveProcess& process, const PolicyRule& rule,
                          const std::vector<DailyOverride>& overrides, const std::vector<std::int32_t>& process_ids) {
    const std::optional<ActiveBlock> parent_block = active_block(rule, overrides, tick.usage_date);
    if (!parent_block) return false;
    std::vector<std::int32_t> running;
    std::copy_if(process_ids.begin(), process_ids.end(), std::back_inserter(running),
                 [&](std::int32_t pid) { return tick.core.runtime().active_processes.contains(pid); });
    if (running.empty()) return false;
    block(tick, process.subject_platform_id, rule.effective_tracking_key(), process.display_name,
          parent_block->reason_code, std::move(running), parent_block->message);
    return true;
}

void enforce_app_session(Tick& tick, const UsageSession& session) {
    PolicyCore& core = tick.core;
    const auto found = core.runtime().active_processes.find(*session.runtime_ids.begin());
    if (found == core.runtime().active_processes.end()) return;
    const ActiveProcess process = found->second;
    const std::string& subject = process.subject_platform_id;
    if (core.runtime().locked_subjects.contains(subject)) return;  // enforcement waits for the unlock
    const PolicyRule* rule = get_policy_by_tracking_key(core.policy(), subject, process.app_tracking_key);
    if (rule == nullptr) return;
    const std::vector<DailyOverride>& overrides = core.overrides_for_user(subject);
    const std::vector<std::int32_t> process_ids(session.runtime_ids.begin(), session.runtime_ids.end());

    if (enforce_parent_block(tick, process, *rule, overrides, process_ids)) return;

    // A closed screen-time window is the screen pass's to enforce.
    const TimeLimitPolicy* closed =
        core.applicable_schedule_block(subject, *rule, tick.now, tick.offset_minutes, overrides, tick.usage_date);
    if (closed != nullptr && !is_screen_time_limit(*closed)) {
        block(tick, subject, closed->tracking_key, closed->display_name, kScheduleReason, process_ids,
              kScheduleMessage);
        return;
    }

    std::vector<const TimeLimitPolicy*> limits =
        get_applicable_time_limit_policies_for_rule(core.policy(), subject, *rule);
    std::erase_if(limits, [](const TimeLimitPolicy* limit) { return is_screen_time_limit(*limit); });
    const std::vector<ApplicableTimeLimitState> states =
        core.evaluate_time_limits(subject, limits, tick.now, tick.offset_minutes, overrides, tick.usage_date);
    const std::vector<ApplicableTimeLimitState> exhausted =
        select_blocking_time_limits(core.policy(), subject, *rule, states, tick.now, overrides, tick.usage_date);
    if (exhausted.empty()) {
        if (!is_temporarily_unlocked(*rule, tick.now, overrides, tick.usage_date)) warn(tick, subject, states);
        return;
    }
    const ApplicableTimeLimitState chosen = *least_remaining_time_limit(exhausted);
    end_exhausted(tick, subject, chosen, process_ids,
                  chosen.limit.kind == LimitKind::group() ? "Shared group limit exhausted."
                                               : "Daily limit exhausted during active session.");
}

void enforce_screen_session(Tick& tick, const ScreenSession& session) {
    PolicyCore& core = tick.core;
    const std::string& subject = session.subject_platform_id;
    if (core.runtime().locked_subjects.contains(subject)) return;
    std::vector<const TimeLimitPolicy*> limits;
    for (const TimeLimitPolicy* limit : get_effective_time_limit_policies_for_user(core.policy(), subject)) {
        if (is_screen_time_limit(*limit)) limits.push_back(limit);
    }
    if (limits.empty()) return;
    const std::vector<DailyOverride>& overrides = core.overrides_for_user(subject);
    const std::vector<std::int32_t> process_ids(session.runtime_ids.begin(), session.runtime_ids.end());

    // Screen time is allowed only inside its windows: a day without a rule has none.
    for (const TimeLimitPolicy* limit : limits) {
        const std::optional<std::int32_t> window_left = remaining_seconds_until_effective_allowed_window_end(
            *limit, tick.now, tick.offset_minutes, overrides, tick.usage_date);
        if (window_left && *window_left <= 0) {
            block(tick, subject, limit->tracking_key, limit->display_name, kScheduleReason, process_ids,
                  kScheduleMessage);
            return;
        }
    }

    const std::vector<ApplicableTimeLimitState> states =
        core.evaluate_time_limits(subject, limits, tick.now, tick.offset_minutes, overrides, tick.usage_date);
    std::vector<ApplicableTimeLimitState> exhausted;
    std::copy_if(states.begin(), states.end(), std::back_inserter(exhausted), is_exhausted);
    if (exhausted.empty()) {
        warn(tick, subject, states);
        return;
    }
    const ApplicableTimeLimitState chosen = *least_remaining_time_limit(exhausted);
    end_exhausted(tick, subject, chosen, process_ids, chosen.limit.display_name + " exhausted during active session.");
}

}  // namespace

ProcessingResult handle_timer_tick(PolicyCore& core, std::string_view event_id, std::string_view tick_reason,
                                   Instant now, std::int32_t offset_minutes) {
    Tick tick{core, now, offset_minutes, get_usage_date(now, offset_minutes, core.config().day_reset_seconds), {}};
    tick.changed = forget_other_days(core.runtime(), tick.usage_date);
    // All four always run, in this order.
    tick.changed = release_replenished_blocked_state(core, now, offset_minutes) || tick.changed;
    tick.changed = release_replenished_warning_state(core, now, offset_minutes) || tick.changed;
    tick.changed = core.apply_leases(now, offset_minutes) || tick.changed;
    tick.changed = core.apply_paused_leases(now, offset_minutes) || tick.changed;

    // A flush only accounts; it never enforces.
    if (tick_reason != "usage_flush" && tick_reason != "shutdown_flush") {
        for (const UsageSession& session : running_sessions(core.runtime().active_app_sessions)) {
            enforce_app_session(tick, session);
        }
        // After the app pass, so that the processes it ended are gone.
        for (const ScreenSession& session : running_sessions(core.runtime().active_screen_sessions)) {
            enforce_screen_session(tick, session);
        }
    }

    const std::string primary(tick.actions.empty() ? kAllowed : std::string_view(tick.actions.front().reason_code));
    return processing_result(core.policy().policy_revision, event_id, true, Disposition::applied, tick.changed,
                             tick.changed, primary, std::move(tick.actions));
}

ProcessingResult PolicyCore::tick(const CheckedTick& tick) {
    return finalize_processing_result(*this, handle_timer_tick(*this, "tick", tick.request.tick_reason,
                                                               tick.occurred_at, tick.request.local_offset_minutes));
}

}  // namespace norvale::policy
