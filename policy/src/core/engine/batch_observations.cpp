// Judging the observations of a snapshot batch. A batch repeats what a launch decides for a process
// that is already running, so it leaves out what only concerns a start: class defaults, web
// categories, warnings and pausing a locked child's accounting.
#include "core/engine/batch_observations.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/engine/actions.hpp"
#include "core/engine/limit_enforcement.hpp"
#include "core/engine/process_block.hpp"
#include "core/engine/process_identity.hpp"
#include "core/engine/unmatched_targets.hpp"
#include "core/policy/classification.hpp"
#include "core/policy/fallback_policies.hpp"
#include "core/policy/limit_arithmetic.hpp"
#include "core/policy/path_access.hpp"
#include "core/policy/rule_state.hpp"
#include "util/text.hpp"
#include "util/usage_date.hpp"

namespace norvale::policy {

const ActiveProcess* BatchDecisions::allowed_process(std::int32_t process_id) const {
    const auto it = allowed_index_.find(process_id);
    return it == allowed_index_.end() ? nullptr : &allowed[it->second];
}

void BatchDecisions::allow(ActiveProcess process) {
    const auto [it, added] = allowed_index_.try_emplace(process.process_id, allowed.size());
    if (added) {
        allowed.push_back(std::move(process));
    } else {
        allowed[it->second] = std::move(process);
    }
}

namespace {

void append(std::vector<ActionRequest>& to, std::vector<ActionRequest> actions) {
    for (ActionRequest& action : actions) to.push_back(std::move(action));
}

// One batch's judging of its observations, with what they share: the instant, the usage date and
// the path permission requests already made.
class ObservationJudge {
public:
    ObservationJudge(PolicyCore& core, Instant now, std::int32_t offset_minutes)
        : core_(core),
          now_(now),
          offset_minutes_(offset_minutes),
          usage_date_(get_usage_date(now, offset_minutes, core.config().day_reset_seconds)) {}

    void judge(const SnapshotProcessEvent& observation, BatchDecisions& out) {
        out.observed_ids.insert(observation.descriptor.process_id);
        const std::string subject(trim(observation.descriptor.subject_platform_id));
        if (subject.empty()) return;
        if (!observation.started_at) {
            out.missing_start_time = true;
            return;
        }
        const Instant started_at = *observation.started_at;

        const Classification classified = classify_process_or_host(core_.policy(), subject, observation.descriptor);
        const ProcessDescriptor& descriptor = classified.descriptor;
        if (classified.rules.empty()) {
            if (const auto unknown = get_unknown_app_policy(core_.policy(), subject, descriptor)) {
                append(out.actions,
                       decide_unknown_target(core_, subject, descriptor, *unknown, UnknownTargetWarning::none).actions);
            }
            return;
        }
        const PolicyRule& primary = primary_rule(classified.rules);
        if (core_.runtime().locked_subjects.contains(subject)) {
            out.allow(active_process_record(descriptor, primary, started_at));
            return;
        }
        if (stopped_by_rules(subject, descriptor, classified.rules, started_at, out)) return;
        if (stopped_by_window_or_limits(subject, descriptor.process_id, primary, out)) return;
        out.allow(active_process_record(descriptor, primary, started_at));
    }

private:
    // The path rules and parent block of each matched rule, in order; true when one stopped the
    // process.
    bool stopped_by_rules(std::string_view subject, const ProcessDescriptor& descriptor,
                          const std::vector<const PolicyRule*>& rules, Instant started_at, BatchDecisions& out) {
        const std::vector<DailyOverride>& overrides = core_.overrides_for_user(subject);
        for (const PolicyRule* rule : rules) {
            const std::string key = rule->effective_tracking_key();
            const std::string name = rule->effective_display_name();
            const PathEvaluation path = evaluate_path_access(*rule, descriptor);
            if (!path.allowed) {
                // A path the child may ask permission for is asked about once per batch, however
                // many of its processes run.
                if (path.enforce && permission_keys_.insert(permission_key(subject, key, path)).second) {
                    out.actions.push_back(path_permission_action(core_, subject, key, name, path.reason_code,
                                                                 path.normalized_path.value_or("")));
                    out.actions.push_back(notification_action(core_, subject, key, name, path.reason_code,
                                                              "path_blocked", std::nullopt, std::nullopt));
                }
                out.actions.push_back(terminate_action(core_, subject, key, name, path.reason_code,
                                                       {descriptor.process_id}, path.message));
                return true;
            }
            const auto block = active_block(*rule, overrides, usage_date_);
            if (block && block_reaches_start(*block, started_at)) {
                append(out.actions, blocked_process_actions(core_, subject, key, name, block->reason_code,
                                                            descriptor.process_id, block->message));
                return true;
            }
        }
        return false;
    }

    // The primary rule's allowed window, then its time limits; true when one stopped the process.
    bool stopped_by_window_or_limits(std::string_view subject, std::int32_t process_id, const PolicyRule& primary,
                                     BatchDecisions& out) {
        const std::vector<DailyOverride>& overrides = core_.overrides_for_user(subject);
        if (const TimeLimitPolicy* window =
                core_.applicable_schedule_block(subject, primary, now_, offset_minutes_, overrides, usage_date_)) {
            append(out.actions,
                   blocked_process_actions(core_, subject, window->tracking_key, window->display_name,
                                           "blocked_schedule_window", process_id, "Outside allowed local time window."));
            return true;
        }
        const std::vector<ApplicableTimeLimitState> exceeded =
            exceeded_time_limits(core_, subject, primary, now_, offset_minutes_, overrides, usage_date_);
        const ApplicableTimeLimitState* chosen = least_remaining_time_limit(exceeded);
        if (chosen == nullptr) return false;
        out.blocked_key_added = record_used_up_limits(core_, subject, usage_date_, exceeded) || out.blocked_key_added;
        append(out.actions,
               blocked_process_actions(
                   core_, subject, chosen->limit.tracking_key, chosen->limit.display_name,
                   exhaustion_reason_code(chosen->limit), process_id,
                   exhausted_limit_message(chosen->limit, "Daily limit exhausted during active session.")));
        return true;
    }

    // One blocked path of one child under one rule: its lower-cased path, else its class.
    static std::string permission_key(std::string_view subject, std::string_view rule_key,
                                      const PathEvaluation& path) {
        std::string key(subject);
        key.append("|").append(rule_key).append("|");
        if (path.normalized_path) {
            key += ascii_lower(*path.normalized_path);
        } else if (path.path_class) {
            key += *path.path_class;
        }
        return key;
    }

    PolicyCore& core_;
    Instant now_;
    std::int32_t offset_minutes_;
    std::string usage_date_;
    std::unordered_set<std::string> permission_keys_;
};

}  // namespace

BatchDecisions decide_batch_observations(PolicyCore& core, const SnapshotBatchEvent& batch, Instant now,
                                         std::int32_t offset_minutes) {
    BatchDecisions out;
    ObservationJudge judge(core, now, offset_minutes);
    for (const SnapshotProcessEvent& observation : batch.events) judge.judge(observation, out);
    return out;
}

}  // namespace norvale::policy
