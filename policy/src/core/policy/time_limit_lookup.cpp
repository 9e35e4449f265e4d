#include "core/policy/time_limit_lookup.hpp"

#include <algorithm>
#include <string>

#include "core/policy/rule_state.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

// Higher is better: reached only through the effective key, device scope, direct, strong.
int answer_rank(const RuleKeyAnswer& answer, const PolicyRule& rule) {
    const bool key_only = answer.by_tracking_key && !answer.direct;
    return (key_only ? 8 : 0) + (rule.scope == "device" ? 4 : 0) + (answer.direct ? 2 : 0) +
           (rule.match_mode == MatchMode::strong ? 1 : 0);
}

// The rules of `rules` that answer `key` or `trimmed`, in visiting order; a rule that answers both
// texts through different keys is listed once, with both ways.
std::vector<RuleKeyAnswer> answers_for(const RuleKeyAnswers& answers, const std::vector<PolicyRule>& rules,
                                       std::string_view key, std::string_view trimmed) {
    std::vector<RuleKeyAnswer> found = find_rule_key_answers(answers, rules, key);
    if (trimmed.size() == key.size()) return found;

    const std::vector<RuleKeyAnswer> of_trimmed = find_rule_key_answers(answers, rules, trimmed);
    found.insert(found.end(), of_trimmed.begin(), of_trimmed.end());
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.visit < b.visit; });
    std::vector<RuleKeyAnswer> merged;
    for (const RuleKeyAnswer& answer : found) {
        if (!merged.empty() && merged.back().visit == answer.visit) {
            merged.back().direct = merged.back().direct || answer.direct;
            merged.back().by_tracking_key = merged.back().by_tracking_key || answer.by_tracking_key;
        } else {
            merged.push_back(answer);
        }
    }
    return merged;
}

// The best-ranked rule of `rules` that answers `key` or `trimmed`; of equal ranks the one visited last.
const PolicyRule* best_answer(const RuleKeyAnswers& answers, const std::vector<PolicyRule>& rules,
                              std::string_view key, std::string_view trimmed) {
    const PolicyRule* best = nullptr;
    int best_rank = -1;
    for (const RuleKeyAnswer& answer : answers_for(answers, rules, key, trimmed)) {
        const int rank = answer_rank(answer, rules[answer.rule]);
        if (rank >= best_rank) {
            best = &rules[answer.rule];
            best_rank = rank;
        }
    }
    return best;
}


const TimeLimitPolicy* find_exact_then_trimmed(const LimitTable& table, std::string_view key,
                                               std::string_view trimmed) {
    if (const TimeLimitPolicy* limit = table.find(key)) return limit;
    return table.find(trimmed);
}

// The rule of `rules` that a by-tracking-key index over them files under `key` or `trimmed`.
const PolicyRule* rule_by_key(const RuleKeyTable& index, const std::vector<PolicyRule>& rules,
                              std::string_view key, std::string_view trimmed) {
    const std::uint32_t* position = index.find(key);
    if (position == nullptr) position = index.find(trimmed);
    return position == nullptr ? nullptr : &rules[*position];
}

template <class V>
const V* find_subject(const TextMap<V>& table, std::string_view subject) {
    const auto it = table.find(subject);
    return it == table.end() ? nullptr : &it->second;
}

const LimitsInForce& limits_in_force(const PolicyState& state, std::string_view subject) {
    const auto* own = find_subject(state.limits_in_force, subject);
    return own != nullptr ? *own : state.default_limits_in_force;
}

}  // namespace

const PolicyRule* get_policy_by_tracking_key(const PolicyState& state, std::string_view subject,
                                             std::string_view key) {
    const std::string_view trimmed = trim(key);
    const auto* own_answers = find_subject(state.rule_key_answers, subject);
    const auto* own_rules = find_subject(state.policies, subject);
    if (own_answers != nullptr && own_rules != nullptr) {
        if (const PolicyRule* rule = best_answer(*own_answers, *own_rules, key, trimmed)) return rule;
    }
    if (const PolicyRule* rule = best_answer(state.default_rule_key_answers, state.default_policies, key, trimmed)) {
        return rule;
    }
    if (const auto* own_by_key = find_subject(state.policies_by_tracking_key, subject)) {
        if (const PolicyRule* rule = rule_by_key(*own_by_key, state.rules_of(subject), key, trimmed)) return rule;
    }
    return rule_by_key(state.default_policies_by_tracking_key, state.default_policies, key, trimmed);
}

const TimeLimitPolicy* get_time_limit_policy_by_tracking_key(const PolicyState& state, std::string_view subject,
                                                             std::string_view key) {
    const std::string_view trimmed = trim(key);
    if (const auto* own = find_subject(state.time_limit_policies_by_tracking_key, subject)) {
        if (const TimeLimitPolicy* limit = find_exact_then_trimmed(*own, key, trimmed)) return limit;
    }
    return find_exact_then_trimmed(state.default_time_limit_policies_by_tracking_key, key, trimmed);
}

const std::vector<const TimeLimitPolicy*>& get_effective_time_limit_policies_for_user(const PolicyState& state,
                                                                               std::string_view subject) {
    return limits_in_force(state, subject).sorted;
}

std::vector<const TimeLimitPolicy*> get_applicable_time_limit_policies_for_rule(const PolicyState& state,
                                                                                std::string_view subject,
                                                                                const PolicyRule& rule) {
    const std::optional<std::string> group = rule.effective_group_tracking_key();
    std::vector<std::string_view> considered;  // views of `rule`, `group` and the state's limits
    const auto consider = [&](std::string_view key) {
        if (std::find(considered.begin(), considered.end(), key) != considered.end()) return false;
        considered.push_back(key);
        return true;
    };

    std::vector<const TimeLimitPolicy*> limits;
    const auto add_limit_of = [&](std::string_view key) {
        if (!consider(key)) return;
        if (const TimeLimitPolicy* limit = get_time_limit_policy_by_tracking_key(state, subject, key)) {
            limits.push_back(limit);
        }
    };
    add_limit_of(rule.base_key());
    if (group) add_limit_of(*group);
    const LimitsInForce& in_force = limits_in_force(state, subject);
    for (const std::uint32_t position : in_force.device_or_global) {
        const TimeLimitPolicy* limit = in_force.sorted[position];
        if (consider(limit->tracking_key)) limits.push_back(limit);
    }
    return limits;
}

bool is_tracking_key_temporarily_unlocked(const PolicyState& state, std::string_view subject, std::string_view key,
                                          Instant instant, const std::vector<DailyOverride>& overrides,
                                          std::string_view usage_date) {
    const PolicyRule* rule = get_policy_by_tracking_key(state, subject, key);
    if (rule != nullptr && is_temporarily_unlocked(*rule, instant, overrides, usage_date)) return true;
    const std::string_view trimmed = trim(key);
    return std::any_of(overrides.begin(), overrides.end(), [&](const DailyOverride& override) {
        return override.override_type == "temporary_unlock" && override.applies_to_date == usage_date &&
               trim(override.tracking_key) == trimmed && override.value_timestamp &&
               *override.value_timestamp > instant;
    });
}

}  // namespace norvale::policy
