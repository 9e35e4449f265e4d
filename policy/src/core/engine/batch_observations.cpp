// Judging the observations of a snapshot batch. A batch repeats what a launch decides for a process
// that is already running, so it leaves out what only concerns a start: class defaults, web
// categories, warnings and pausing a locked child's accounting.
#include "core/engine/batch_observations.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/engine/actions.hpp"
#include "core/engine/limit_enforcement.hpp"
#include "core/engine/observation_classifications.hpp"
#include "core/engine/process_block.hpp"
#include "core/engine/process_identity.hpp"
#include "core/engine/unmatched_targets.hpp"
#include "core/policy/classification.hpp"
#include "core/policy/fallback_policies.hpp"
#include "core/policy/limit_arithmetic.hpp"
#include "core/policy/path_access.hpp"
#include "core/policy/rule_state.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "model/text_map.hpp"
#include "util/keys.hpp"
#include "util/text.hpp"
#include "util/usage_date.hpp"

namespace norvale::policy {

const AllowedObservation* BatchDecisions::allowed_process(std::int32_t process_id) const {
    const auto it = allowed_index_.find(process_id);
    return it == allowed_index_.end() ? nullptr : &allowed[it->second];
}

void BatchDecisions::reserve(std::size_t observations) {
    allowed.reserve(observations);
    observed_ids.reserve(observations);
    allowed_index_.reserve(observations);
}

bool BatchDecisions::observed(std::int32_t process_id) const {
    return std::binary_search(observed_ids.begin(), observed_ids.end(), process_id);
}

void BatchDecisions::allow(AllowedObservation observation) {
    const auto [it, added] = allowed_index_.try_emplace(observation.process_id, allowed.size());
    if (added) {
        allowed.push_back(observation);
    } else {
        allowed[it->second] = observation;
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

    void judge(SnapshotProcessEvent& observation, std::size_t index, BatchDecisions& out) {
        out.observed_ids.push_back(observation.descriptor.process_id);
        std::string_view subject = trim(observation.descriptor.subject_platform_id);
        if (subject.empty()) return;
        if (!observation.started_at) {
            out.missing_start_time = true;
            return;
        }
        const Instant started_at = *observation.started_at;

        const ClassifiedObservation& known = classification_of(subject, observation);
        if (known.host) {
            observation.descriptor = *known.host;
            subject = trim(observation.descriptor.subject_platform_id);  // the same child, in the host's descriptor
        }
        const ProcessDescriptor& descriptor = observation.descriptor;
        const auto allow = [&](const PolicyRule& rule) {
            out.allow(AllowedObservation{index, &rule, started_at, descriptor.process_id,
                                         trim(descriptor.subject_platform_id)});
        };
        if (known.rules.empty()) {
            if (const auto unknown = get_unknown_app_policy(core_.policy(), subject, descriptor)) {
                append(out.actions,
                       decide_unknown_target(core_, subject, descriptor, *unknown, UnknownTargetWarning::none).actions);
            }
            return;
        }
        const PolicyRule& primary = *known.primary;
        if (core_.runtime().locked_subjects.contains(subject)) {
            allow(primary);
            return;
        }
        if (stopped_by_rules(subject, descriptor, known, started_at, out)) return;
        if (stopped_by_window_or_limits(subject, descriptor.process_id, primary, known.limits, out)) return;
        allow(primary);
    }

private:
    // The observation's rules and the path evaluation that refuses it, as classified before when
    // the same process was observed unchanged under this policy, else classified now and kept.
    const ClassifiedObservation& classification_of(std::string_view subject, const SnapshotProcessEvent& observation) {
        ObservationClassifications& kept = core_.observation_classifications();
        if (const ClassifiedObservation* known = kept.find(observation.descriptor, *observation.started_at)) {
            return *known;
        }
        ClassifiedObservation fresh;
        fresh.observed = observation.descriptor;
        fresh.started_at = *observation.started_at;
        ProcessDescriptor classified = observation.descriptor;
        fresh.rules = classify_process_or_host_in_place(core_.policy(), subject, classified);
        // Only a host descriptor, which names no host of its own, differs from the observed one.
        if (!(classified == observation.descriptor)) fresh.host = std::move(classified);
        if (!fresh.rules.empty()) {
            fresh.primary = &primary_rule(fresh.rules);
            fresh.limits = get_applicable_time_limit_policies_for_rule(core_.policy(), subject, *fresh.primary);
        }
        for (std::size_t i = 0; i < fresh.rules.size(); ++i) {
            PathEvaluation path = evaluate_path_access(*fresh.rules[i], fresh.classified());
            if (!path.allowed) {
                fresh.refused_by = i;
                fresh.refusal = std::move(path);
                break;
            }
        }
        return kept.keep(std::move(fresh));
    }

    // The path rules and parent block of each matched rule, in order; true when one stopped the
    // process.
    bool stopped_by_rules(std::string_view subject, const ProcessDescriptor& descriptor,
                          const ClassifiedObservation& known, Instant started_at, BatchDecisions& out) {
        const std::vector<DailyOverride>& overrides = core_.overrides_for_user(subject);
        for (std::size_t i = 0; i < known.rules.size(); ++i) {
            const PolicyRule* rule = known.rules[i];
            if (known.refused_by == i) {
                const PathEvaluation& path = known.refusal;
                const std::string key = rule->effective_tracking_key();
                const std::string name = rule->effective_display_name();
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
                append(out.actions, blocked_process_actions(core_, subject, rule->effective_tracking_key(),
                                                            rule->effective_display_name(), block->reason_code,
                                                            descriptor.process_id, block->message));
                return true;
            }
        }
        return false;
    }

    // The primary rule's allowed window, then its time limits; true when one stopped the process.
    bool stopped_by_window_or_limits(std::string_view subject, std::int32_t process_id, const PolicyRule& primary,
                                     const std::vector<const TimeLimitPolicy*>& limits, BatchDecisions& out) {
        const std::vector<DailyOverride>& overrides = core_.overrides_for_user(subject);
        SubjectFacts& facts = facts_of(subject);
        for (const TimeLimitPolicy* limit : limits) {
            const LimitFacts& known = limit_facts(facts, subject, *limit, overrides);
            if (known.window && *known.window <= 0) {
                append(out.actions, blocked_process_actions(core_, subject, limit->tracking_key, limit->display_name,
                                                            "blocked_schedule_window", process_id,
                                                            "Outside allowed local time window."));
                return true;
            }
        }
        // Most processes have time left under every limit; only then is the full selection made.
        const bool any_used_up = std::any_of(limits.begin(), limits.end(), [&](const TimeLimitPolicy* limit) {
            const LimitFacts& known = limit_facts(facts, subject, *limit, overrides);
            return (known.daily_limit_seconds > 0 && known.remaining_seconds <= 0) || known.blocked;
        });
        if (!any_used_up) return false;
        const std::vector<ApplicableTimeLimitState> exceeded =
            exceeded_time_limits(core_, subject, primary, now_, offset_minutes_, overrides, usage_date_);
        const ApplicableTimeLimitState* chosen = least_remaining_time_limit(exceeded);
        if (chosen == nullptr) return false;
        if (record_used_up_limits(core_, subject, usage_date_, exceeded)) {
            out.blocked_key_added = true;
            for (auto& [limit, known] : facts.limits) known.blocked = core_.runtime().blocked_state.contains(known.state_key);
        }
        append(out.actions,
               blocked_process_actions(
                   core_, subject, chosen->limit.tracking_key, chosen->limit.display_name,
                   exhaustion_reason_code(chosen->limit), process_id,
                   exhausted_limit_message(chosen->limit, "Daily limit exhausted during active session.")));
        return true;
    }

    // What one limit of a child comes to at the batch's instant. Judging the observations changes
    // only the recorded blocks, so this holds for the whole batch; `blocked` is looked up again
    // whenever a block is recorded.
    struct LimitFacts {
        std::int32_t daily_limit_seconds = 0;
        std::int32_t remaining_seconds = 0;  // the quota left, or the window's seconds when fewer
        std::optional<std::int32_t> window;  // seconds left in the allowed window, when it has one
        std::string state_key;
        bool blocked = false;                // the limit is recorded as used up for the day
    };
    struct SubjectFacts {
        std::unordered_map<const TimeLimitPolicy*, LimitFacts> limits;
    };

    SubjectFacts& facts_of(std::string_view subject) {
        if (const auto it = facts_.find(subject); it != facts_.end()) return it->second;
        return facts_.emplace(std::string(subject), SubjectFacts{}).first->second;
    }

    const LimitFacts& limit_facts(SubjectFacts& facts, std::string_view subject, const TimeLimitPolicy& limit,
                                  const std::vector<DailyOverride>& overrides) {
        auto [it, added] = facts.limits.try_emplace(&limit);
        if (added) {
            LimitFacts& known = it->second;
            known.daily_limit_seconds =
                effective_daily_limit_seconds(limit, overrides, usage_date_, now_, offset_minutes_);
            known.remaining_seconds = core_.remaining_seconds_for_tracking(
                subject, limit.tracking_key, known.daily_limit_seconds, now_, offset_minutes_, usage_date_);
            known.window = remaining_seconds_until_effective_allowed_window_end(limit, now_, offset_minutes_,
                                                                                overrides, usage_date_);
            if (known.window && *known.window < known.remaining_seconds) known.remaining_seconds = *known.window;
            known.state_key = build_state_key(subject, limit.tracking_key, usage_date_);
            known.blocked = core_.runtime().blocked_state.contains(known.state_key);
        }
        return it->second;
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
    TextMap<SubjectFacts> facts_;
};

}  // namespace

BatchDecisions decide_batch_observations(PolicyCore& core, SnapshotBatchEvent& batch, Instant now,
                                         std::int32_t offset_minutes) {
    BatchDecisions out;
    out.reserve(batch.events.size());
    ObservationJudge judge(core, now, offset_minutes);
    for (std::size_t i = 0; i < batch.events.size(); ++i) judge.judge(batch.events[i], i, out);
    std::sort(out.observed_ids.begin(), out.observed_ids.end());
    out.observed_ids.erase(std::unique(out.observed_ids.begin(), out.observed_ids.end()), out.observed_ids.end());
    // Processes this batch did not see are not kept for the next one.
    core.observation_classifications().keep_only(out.observed_ids);
    return out;
}

}  // namespace norvale::policy
