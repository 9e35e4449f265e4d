#include "model/policy_state.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/policy_indexes.hpp"

namespace norvale::policy {
namespace {

template <class T>
std::vector<std::vector<T>> one_list(std::vector<T> list) {
    std::vector<std::vector<T>> lists;
    lists.push_back(std::move(list));
    return lists;
}

std::size_t mix_weekday_hash(std::size_t seed, std::int64_t value) {
    return seed ^ (std::hash<std::int64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t weekday_rules_hash(const SharedList<DayLimitRule>& rules) {
    std::size_t seed = rules.size();
    for (const DayLimitRule& rule : rules) {
        seed = mix_weekday_hash(seed, rule.total_limit_seconds);
        seed = mix_weekday_hash(seed, rule.has_allowed_intervals);
        for (const std::int32_t day : rule.days_of_week) seed = mix_weekday_hash(seed, day);
        for (const LocalTimeRange& range : rule.allowed_intervals) {
            seed = mix_weekday_hash(mix_weekday_hash(seed, range.start), range.end);
        }
    }
    return seed;
}

// Limits with equal weekday rules hold one list: every limit a rule implies carries a list of its
// own when compiled, and most of them are alike.
void share_equal_weekday_rules(PolicyStateTables& state) {
    std::unordered_map<std::size_t, std::vector<const SharedList<DayLimitRule>*>> kept;
    const auto share = [&](LimitTable& limits) {
        for (TimeLimitPolicy& limit : limits.limits_for_sharing()) {
            if (limit.weekday_rules.empty()) continue;
            auto& alike = kept[weekday_rules_hash(limit.weekday_rules)];
            const auto same = std::find_if(alike.begin(), alike.end(), [&](const SharedList<DayLimitRule>* list) {
                return *list == limit.weekday_rules;
            });
            if (same == alike.end()) alike.push_back(&limit.weekday_rules);
            else limit.weekday_rules.share(**same);
        }
    };
    share(state.default_time_limit_policies_by_tracking_key);
    for (auto& [subject, limits] : state.time_limit_policies_by_tracking_key) share(limits);
}

std::size_t list_hash(const SharedList<std::string>& list) {
    std::size_t seed = list.size();
    for (const std::string& text : list) seed = mix_weekday_hash(seed, static_cast<std::int64_t>(std::hash<std::string>{}(text)));
    return seed;
}

std::size_t list_hash(const SharedList<LocalTimeRange>& list) {
    std::size_t seed = list.size();
    for (const LocalTimeRange& range : list) seed = mix_weekday_hash(mix_weekday_hash(seed, range.start), range.end);
    return seed;
}

// Gives each list the storage of an equal list seen before, so that equal lists are held once.
template <class T>
class ListSharing {
public:
    void share(SharedList<T>& list) {
        if (list.empty()) return;
        auto& alike = kept_[list_hash(list)];
        const auto same = std::find_if(alike.begin(), alike.end(), [&](const SharedList<T>* kept) { return *kept == list; });
        if (same == alike.end()) alike.push_back(&list);
        else list.share(**same);
    }

private:
    std::unordered_map<std::size_t, std::vector<const SharedList<T>*>> kept_;
};

// Many rules of a policy name the same path classes, path prefixes and windows.
void share_equal_rule_lists(PolicyStateTables& state) {
    ListSharing<std::string> texts;
    ListSharing<LocalTimeRange> ranges;
    const auto share = [&](std::vector<PolicyRule>& rules) {
        for (PolicyRule& rule : rules) {
            texts.share(rule.allowed_path_classes);
            texts.share(rule.blocked_path_classes);
            texts.share(rule.allowed_path_prefixes);
            texts.share(rule.blocked_path_prefixes);
            ranges.share(rule.allowed_local_time_ranges);
        }
    };
    share(state.default_policies);
    for (auto& [subject, rules] : state.policies) share(rules);
}

}  // namespace

PolicyState::PolicyState(const PolicyState& other) : PolicyStateTables(other) {
    rebind_rule_key_tables();
    build_limits_in_force_lists();
}

PolicyState& PolicyState::operator=(const PolicyState& other) {
    if (this != &other) {
        PolicyStateTables::operator=(other);
        rebind_rule_key_tables();
        build_limits_in_force_lists();
    }
    return *this;
}

void PolicyState::rebind_rule_key_tables() {
    default_policies_by_tracking_key.rebind(default_policies);
    for (auto& [subject, table] : policies_by_tracking_key) table.rebind(rules_of(subject));
}

void PolicyState::build_limits_in_force_lists() {
    default_limits_in_force = build_limits_in_force(default_time_limit_policies_by_tracking_key, nullptr);
    limits_in_force.clear();
    for (const auto& [subject, limits] : time_limit_policies_by_tracking_key) {
        limits_in_force.emplace(subject, build_limits_in_force(default_time_limit_policies_by_tracking_key, &limits));
    }
}

const std::vector<PolicyRule>& PolicyState::rules_of(std::string_view subject) const {
    static const std::vector<PolicyRule> kNoRules;
    const auto it = policies.find(subject);
    return it == policies.end() ? kNoRules : it->second;
}

PolicyState finalize_policy_state(PolicyStateParts parts) {
    PolicyState state;
    state.policy_revision = parts.policy_revision;
    state.policy_hash = std::move(parts.policy_hash);
    state.default_policies = std::move(parts.default_policies);
    state.policies = std::move(parts.policies);
    // The lists are held as long as the policy is in force: no spare room left from building them.
    state.default_policies.shrink_to_fit();
    for (auto& [subject, rules] : state.policies) rules.shrink_to_fit();
    share_equal_rule_lists(state);
    state.path_class_policies = std::move(parts.path_class_policies);
    state.default_unknown_app_policy = std::move(parts.default_unknown_app_policy);
    state.default_unknown_web_policy = std::move(parts.default_unknown_web_policy);
    state.class_default_policies = std::move(parts.class_default_policies);
    state.screen_time_limits = std::move(parts.screen_time_limits);
    state.daily_overrides = std::move(parts.daily_overrides);
    state.time_extension_decisions = std::move(parts.time_extension_decisions);
    state.web_domain_categories = std::move(parts.web_domain_categories);

    state.default_policies_by_tracking_key = build_policies_by_tracking_key(state.default_policies);
    state.default_rule_key_answers = build_rule_key_answers(state.default_policies);
    state.default_match_index = build_rule_match_index(state.default_policies);
    for (const auto& [subject, rules] : state.policies) {
        state.policies_by_tracking_key.emplace(subject, build_policies_by_tracking_key(rules));
        state.rule_key_answers.emplace(subject, build_rule_key_answers(rules));
        state.match_index.emplace(subject, build_rule_match_index(rules));
        if (!state.default_policies.empty()) {
            TextSet& keys = state.own_base_keys[subject];
            for (const PolicyRule& rule : rules) keys.emplace(rule.base_key());
        }
    }

    state.default_time_limit_policies_by_tracking_key =
        build_time_limit_policies_by_tracking_key(one_list(std::move(parts.default_time_limit_policies)));
    for (auto& [subject, limits] : parts.time_limit_policies) {
        state.time_limit_policies_by_tracking_key.emplace(
            subject, build_time_limit_policies_by_tracking_key(one_list(std::move(limits))));
    }
    share_equal_weekday_rules(state);
    state.build_limits_in_force_lists();
    return state;
}

}  // namespace norvale::policy
