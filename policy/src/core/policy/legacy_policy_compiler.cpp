#include "core/policy/legacy_policy_compiler.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/policy/child_tables.hpp"
#include "core/policy/compile_steps.hpp"
#include "core/policy/legacy_rule_compiler.hpp"
#include "core/policy/time_limit_compiler.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

// Compiles `requests` in order, keeping the rules that belong to this device and appending the
// limits each implies to `limits`.
CompileResult<std::vector<PolicyRule>> compile_rules(const std::optional<std::vector<PolicyRuleRequest>>& requests,
                                                     std::string_view device_id, const EnvironmentLookup& env,
                                                     std::vector<TimeLimitPolicy>& limits) {
    std::vector<PolicyRule> rules;
    if (!requests) return rules;
    for (const PolicyRuleRequest& request : *requests) {
        auto rule = compile_policy_rule(request, env);
        if (!rule) return std::unexpected(std::move(rule.error()));
        if (!rule_belongs_to_device(*rule, device_id)) continue;
        for (TimeLimitPolicy& implied : build_implicit_time_limit_policies_from_rule(*rule)) {
            limits.push_back(std::move(implied));
        }
        rules.push_back(std::move(*rule));
    }
    return rules;
}

CompileResult<ClassDefaultPolicy> compile_class_default_policy(const ClassDefaultPolicyRequest& request,
                                                               const EnvironmentLookup& env) {
    const std::string_view app_class = trim(request.app_class);
    if (app_class.empty()) return policy_fault("class_default_policy app_class is required");
    auto action = normalize_unknown_app_action(request.default_action);
    if (!action) return std::unexpected(std::move(action.error()));
    auto matchers = compile_app_matchers(request.class_matchers, env);
    if (!matchers) return std::unexpected(std::move(matchers.error()));
    if (matchers->empty()) return policy_fault("class_default_policy requires at least one class matcher");
    return ClassDefaultPolicy{ascii_lower(app_class), std::move(*action), std::move(*matchers),
                              request.notify_parent.value_or(false), request.requires_approval.value_or(false)};
}

// Domain to category, both trimmed and ASCII lower-cased; entries with either blank are skipped and a
// later entry for a domain replaces an earlier one.
TextMap<std::string> compile_web_domain_categories(const std::vector<WebDomainCategoryRequest>& requests) {
    TextMap<std::string> categories;
    for (const WebDomainCategoryRequest& request : requests) {
        std::string domain = ascii_lower(trim(request.domain));
        std::string category = ascii_lower(trim(request.category));
        if (domain.empty() || category.empty()) continue;
        categories.insert_or_assign(std::move(domain), std::move(category));
    }
    return categories;
}

// Appends what one child entry holds to the per-subject tables of `parts`.
CompileResult<void> compile_child_entry(const ChildPolicyEntryRequest& entry, std::string_view device_id,
                                        const std::optional<std::string>& bundle_device_id, std::string_view platform,
                                        const EnvironmentLookup& env, PolicyStateParts& parts) {
    const std::string& subject = entry.user_sid;

    std::vector<TimeLimitPolicy> limits;
    auto rules = compile_rules(entry.policies, device_id, env, limits);
    if (!rules) return std::unexpected(std::move(rules.error()));
    auto explicit_limits = append_time_limit_policies(entry.compiled_time_limit_policies, limits);
    if (!explicit_limits) return explicit_limits;
    parts.policies.insert_or_assign(subject, std::move(*rules));
    if (!limits.empty()) parts.time_limit_policies.insert_or_assign(subject, std::move(limits));

    auto screen = add_screen_time_policy(subject, entry.screen_time, device_id, bundle_device_id, platform, parts);
    if (!screen) return screen;
    auto overrides = add_daily_overrides(subject, entry.daily_overrides, parts);
    if (!overrides) return overrides;
    auto unknown = add_unknown_target_policies(
        subject, {entry.path_class_policies, entry.default_unknown_app_policy, entry.default_unknown_web_policy}, parts);
    if (!unknown) return unknown;

    if (entry.class_default_policies) {
        std::vector<ClassDefaultPolicy> class_defaults;
        for (const ClassDefaultPolicyRequest& request : *entry.class_default_policies) {
            auto policy = compile_class_default_policy(request, env);
            if (!policy) return std::unexpected(std::move(policy.error()));
            class_defaults.push_back(std::move(*policy));
        }
        if (!class_defaults.empty()) parts.class_default_policies.insert_or_assign(subject, std::move(class_defaults));
    }

    if (entry.web_domain_categories) {
        TextMap<std::string> categories = compile_web_domain_categories(*entry.web_domain_categories);
        if (!categories.empty()) parts.web_domain_categories.insert_or_assign(subject, std::move(categories));
    }
    return {};
}

}  // namespace

CompileResult<PolicyState> compile_policy(const PolicyBundleRequest& bundle, std::string_view device_id,
                                          std::string_view platform, const EnvironmentLookup& env) {
    std::optional<std::string> bundle_device_id;
    if (bundle.device_id && !is_blank(*bundle.device_id)) bundle_device_id = std::string(trim(*bundle.device_id));

    PolicyStateParts parts;
    parts.policy_revision = bundle.policy_revision.value_or(0);
    parts.policy_hash = bundle.policy_hash.value_or("");

    auto default_rules = compile_rules(bundle.default_policies, device_id, env, parts.default_time_limit_policies);
    if (!default_rules) return std::unexpected(std::move(default_rules.error()));
    parts.default_policies = std::move(*default_rules);

    if (bundle.child_policies) {
        for (const ChildPolicyEntryRequest& entry : *bundle.child_policies) {
            if (is_blank(entry.user_sid)) continue;
            if (auto compiled = compile_child_entry(entry, device_id, bundle_device_id, platform, env, parts);
                !compiled) {
                return std::unexpected(std::move(compiled.error()));
            }
        }
    }
    return finalize_policy_state(std::move(parts));
}

}  // namespace norvale::policy
