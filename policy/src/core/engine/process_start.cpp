// The launch decision. Its checks run in a fixed order and the first that decides ends it; only a
// start that passes the path rules and parent blocks of every matched rule is registered, and one
// that then fails its allowed window or time limits is removed again at once.
#include "core/engine/process_start.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/actions.hpp"
#include "core/engine/limit_enforcement.hpp"
#include "core/engine/process_block.hpp"
#include "core/engine/process_identity.hpp"
#include "core/engine/processing_results.hpp"
#include "core/engine/unmatched_targets.hpp"
#include "core/policy/app_matching.hpp"
#include "core/policy/classification.hpp"
#include "core/policy/fallback_policies.hpp"
#include "core/policy/limit_arithmetic.hpp"
#include "core/policy/path_access.hpp"
#include "core/policy/rule_state.hpp"
#include "core/policy/web_category.hpp"
#include "util/keys.hpp"
#include "util/text.hpp"
#include "util/usage_date.hpp"

namespace norvale::policy {
namespace {

bool is_filled(const std::optional<std::string>& text) { return text && !is_blank(*text); }

// A web target without a category takes the one the child's policy gives its domain.
void resolve_category(const PolicyCore& core, std::string_view subject, ProcessDescriptor& descriptor) {
    if (!is_filled(descriptor.web_domain) || is_filled(descriptor.web_category)) return;
    if (auto category = resolve_web_category(core.policy(), subject, ascii_lower(trim(*descriptor.web_domain)))) {
        descriptor.web_category = std::move(*category);
    }
}

// A browser keeps one web target of a child tracked at a time: the child's other processes tracked
// under a web key end when a new web target starts, unless the report keeps them. True when any
// was removed.
bool end_other_web_targets(PolicyCore& core, std::string_view subject, const StartedProcessEvent& event,
                           Instant now) {
    if (!is_filled(event.descriptor.web_domain) || event.keep_other_web_sessions) return false;
    std::vector<std::int32_t> others;
    for (const auto& [pid, process] : core.runtime().active_processes) {
        if (pid != event.descriptor.process_id && process.subject_platform_id == subject &&
            is_web_tracking_key(process.app.rule_key)) {
            others.push_back(pid);
        }
    }
    return core.remove_active_processes(others, now);
}

// The subject gets a user-activity entry, and this process becomes its foreground process when it
// has none. True when anything changed.
bool take_foreground_if_free(PolicyCore& core, std::string_view subject, std::int32_t process_id) {
    auto [activity, created] = core.runtime().user_activity.try_emplace(std::string(subject));
    if (activity->second.foreground_process_id) return created;
    activity->second.foreground_process_id = process_id;
    return true;
}

// The answer of one launch: every result is accepted, and the two flags always agree.
class LaunchAnswer {
public:
    LaunchAnswer(const PolicyCore& core, std::string_view event_id) : core_(core), event_id_(event_id) {}

    ProcessingResult operator()(Disposition disposition, bool changed, std::string_view reason,
                                std::vector<ActionRequest> actions = {}) const {
        return processing_result(core_.policy().policy_revision, event_id_, true, disposition, changed, changed,
                                 reason, std::move(actions));
    }

private:
    const PolicyCore& core_;
    std::string_view event_id_;
};

// The actions of a start one rule's path rules deny: a path the child may ask permission for is
// recorded and announced as "path_blocked", any other as "blocked"; then the process ends.
std::vector<ActionRequest> path_block_actions(PolicyCore& core, std::string_view subject, const PolicyRule& rule,
                                              const PathEvaluation& path, std::int32_t process_id) {
    const std::string key = rule.effective_tracking_key();
    const std::string name = rule.effective_display_name();
    std::vector<ActionRequest> actions;
    if (path.enforce) {
        actions.push_back(
            path_permission_action(core, subject, key, name, path.reason_code, path.normalized_path.value_or("")));
    }
    actions.push_back(notification_action(core, subject, key, name, path.reason_code,
                                          path.enforce ? "path_blocked" : "blocked", std::nullopt, std::nullopt));
    actions.push_back(terminate_action(core, subject, key, name, path.reason_code, {process_id}, path.message));
    return actions;
}

}  // namespace

ProcessingResult handle_process_started(PolicyCore& core, std::string_view event_id, StartedProcessEvent event,
                                        Instant now, std::int32_t offset_minutes) {
    const LaunchAnswer answer(core, event_id);
    const std::string subject(trim(event.descriptor.subject_platform_id));
    if (subject.empty()) return answer(Disposition::ignored, false, "ignored_missing_subject");
    if (!event.started_at) return answer(Disposition::ignored, false, "ignored_missing_creation_time");
    const Instant started_at = *event.started_at;
    const std::int32_t pid = event.descriptor.process_id;

    // Usage is accounted up to now before any process is removed, the other web targets included,
    // so that their time up to this launch still counts. `changed` reports every change a snapshot
    // would hold, whatever then decides the start, so that the host stores accounting done by a
    // launch that ends blocked or unmatched.
    resolve_category(core, subject, event.descriptor);
    bool changed = core.apply_leases(now, offset_minutes);
    changed = core.apply_paused_leases(now, offset_minutes) || changed;
    changed = end_other_web_targets(core, subject, event, now) || changed;

    Classification classified = classify_process_or_host(core.policy(), subject, std::move(event.descriptor));
    const ProcessDescriptor& descriptor = classified.descriptor;
    const std::vector<const PolicyRule*>& rules = classified.rules;

    if (rules.empty()) {
        UnmatchedDecision decision;
        if (const ClassDefaultPolicy* class_default = get_class_default_policy(core.policy(), subject, descriptor)) {
            decision = decide_class_default(core, subject, descriptor, *class_default);
        } else if (const auto unknown = get_unknown_app_policy(core.policy(), subject, descriptor)) {
            decision = decide_unknown_target(core, subject, descriptor, *unknown, UnknownTargetWarning::notify);
        } else {
            return answer(Disposition::ignored, changed, "ignored_not_monitored");
        }
        const Disposition disposition = decision.actions.empty() ? Disposition::ignored : Disposition::applied;
        return answer(disposition, changed, decision.reason_code, std::move(decision.actions));
    }

    const std::string usage_date = get_usage_date(now, offset_minutes, core.config().day_reset_seconds);
    const std::vector<DailyOverride>& overrides = core.overrides_for_user(subject);

    // While the child's session is locked nothing is enforced: the process is only tracked, its time
    // counted as locked from now on.
    if (core.runtime().locked_subjects.contains(subject)) {
        const PolicyRule& primary = primary_rule(rules);
        changed = core.add_active_process(active_process_record(descriptor, primary, started_at), started_at) ||
                  changed;
        changed = core.pause_subject_accounting(subject, now) || changed;
        return answer(Disposition::applied, changed, "session_locked_enforcement_suspended");
    }

    std::string reason = "allowed_tracking_started";
    for (const PolicyRule* rule : rules) {
        const PathEvaluation path = evaluate_path_access(*rule, descriptor);
        if (!path.allowed) {
            return answer(Disposition::applied, changed, path.reason_code,
                          path_block_actions(core, subject, *rule, path, pid));
        }
        reason = path.reason_code;
        const auto block = active_block(*rule, overrides, usage_date);
        if (block && block_reaches_start(*block, started_at)) {
            return answer(Disposition::applied, changed, block->reason_code,
                          blocked_process_actions(core, subject, rule->effective_tracking_key(),
                                                  rule->effective_display_name(), block->reason_code, pid,
                                                  block->message));
        }
    }

    const PolicyRule& primary = primary_rule(rules);
    changed = core.add_active_process(active_process_record(descriptor, primary, started_at), started_at) || changed;
    changed = take_foreground_if_free(core, subject, pid) || changed;

    // Outside the allowed window even a temporary unlock does not help.
    if (const TimeLimitPolicy* window =
            core.applicable_schedule_block(subject, primary, now, offset_minutes, overrides, usage_date)) {
        core.remove_active_process(pid, now);
        return answer(Disposition::applied, true, "blocked_schedule_window",
                      blocked_process_actions(core, subject, window->tracking_key, window->display_name,
                                              "blocked_schedule_window", pid, "Outside allowed local time window."));
    }

    const bool unlocked = is_temporarily_unlocked(primary, now, overrides, usage_date);
    const std::vector<ApplicableTimeLimitState> exceeded =
        exceeded_time_limits(core, subject, primary, now, offset_minutes, overrides, usage_date);
    if (const ApplicableTimeLimitState* chosen = least_remaining_time_limit(exceeded)) {
        record_used_up_limits(core, subject, usage_date, exceeded);
        core.remove_active_process(pid, now);
        const std::string_view limit_reason = exhaustion_reason_code(chosen->limit);
        return answer(Disposition::applied, true, limit_reason,
                      blocked_process_actions(core, subject, chosen->limit.tracking_key, chosen->limit.display_name,
                                              limit_reason, pid,
                                              exhausted_limit_message(chosen->limit,
                                                                      "Daily limit exhausted or app already blocked.")));
    }

    std::vector<ActionRequest> actions;
    const std::string& mode = primary.policy_mode;
    if (mode == "warn" || mode == "inform") {
        const bool web = is_web_observation(descriptor);
        reason = unlocked ? "temporary_unlock_active" : web ? "domain_policy_warn" : "app_policy_warn";
        const std::string name = primary.effective_display_name();
        actions.push_back(notification_action(core, subject, primary.effective_tracking_key(), name, reason,
                                              web ? std::string_view("web_warn") : std::string_view(mode),
                                              std::nullopt,
                                              "Careful: " + name + " is monitored under parent guidance."));
    } else if (unlocked) {
        reason = "temporary_unlock_active";
    }
    return answer(Disposition::applied, changed, reason, std::move(actions));
}

}  // namespace norvale::policy
