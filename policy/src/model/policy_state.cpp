#include "model/policy_state.hpp"

#include <utility>

#include "model/policy_indexes.hpp"

namespace norvale::policy {
namespace {

template <class T>
std::vector<std::vector<T>> one_list(std::vector<T> list) {
    std::vector<std::vector<T>> lists;
    lists.push_back(std::move(list));
    return lists;
}

}  // namespace

PolicyState finalize_policy_state(PolicyStateParts parts) {
    PolicyState state;
    state.default_policies_by_app = build_policies_by_app(parts.default_policies);
    state.default_policies_by_tracking_key = build_policies_by_tracking_key(one_list(parts.default_policies));
    for (const auto& [subject, rules] : parts.policies) {
        state.policies_by_app.emplace(subject, build_policies_by_app(rules));
        state.policies_by_tracking_key.emplace(subject, build_policies_by_tracking_key(one_list(rules)));
    }
    state.default_time_limit_policies_by_tracking_key =
        build_time_limit_policies_by_tracking_key(one_list(std::move(parts.default_time_limit_policies)));
    for (auto& [subject, limits] : parts.time_limit_policies) {
        state.time_limit_policies_by_tracking_key.emplace(
            subject, build_time_limit_policies_by_tracking_key(one_list(std::move(limits))));
    }

    state.policy_revision = parts.policy_revision;
    state.policy_hash = std::move(parts.policy_hash);
    state.default_policies = std::move(parts.default_policies);
    state.policies = std::move(parts.policies);
    state.path_class_policies = std::move(parts.path_class_policies);
    state.default_unknown_app_policy = std::move(parts.default_unknown_app_policy);
    state.default_unknown_web_policy = std::move(parts.default_unknown_web_policy);
    state.class_default_policies = std::move(parts.class_default_policies);
    state.screen_time_limits = std::move(parts.screen_time_limits);
    state.daily_overrides = std::move(parts.daily_overrides);
    state.time_extension_decisions = std::move(parts.time_extension_decisions);
    state.web_domain_categories = std::move(parts.web_domain_categories);

    state.default_rule_key_answers = build_rule_key_answers(state.default_policies);
    for (const auto& [subject, rules] : state.policies) {
        state.rule_key_answers.emplace(subject, build_rule_key_answers(rules));
    }
    state.default_limits_in_force = build_limits_in_force(state.default_time_limit_policies_by_tracking_key, nullptr);
    for (const auto& [subject, limits] : state.time_limit_policies_by_tracking_key) {
        state.limits_in_force.emplace(
            subject, build_limits_in_force(state.default_time_limit_policies_by_tracking_key, &limits));
    }
    return state;
}

}  // namespace norvale::policy
