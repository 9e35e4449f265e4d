#include "core/policy/compiled_policy_compiler.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/policy/child_tables.hpp"
#include "core/policy/compile_steps.hpp"
#include "core/policy/time_limit_compiler.hpp"
#include "util/app_name.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

constexpr std::string_view kGroupPrefix = "group:";

// The group id of a "group:<id>" key; any other text is the id itself, trimmed.
std::string group_id_from_key(const std::optional<std::string>& key) {
    if (!key) return {};
    std::string_view id = trim(*key);
    if (id.starts_with(kGroupPrefix)) id = trim(id.substr(kGroupPrefix.size()));
    return std::string(id);
}

std::vector<std::string> compile_path_classes(const std::optional<std::vector<std::string>>& classes) {
    std::vector<std::string> compiled;
    if (!classes) return compiled;
    for (const std::string& path_class : *classes) {
        std::string lowered = unicode_lower(trim(path_class));
        if (!lowered.empty()) compiled.push_back(std::move(lowered));
    }
    return compiled;
}

CompileResult<MatchMode> compile_match_mode(const std::optional<std::string>& text) {
    if (!text || is_blank(*text)) return MatchMode::strong;
    const std::string mode = ascii_lower(trim(*text));
    if (mode == "strong") return MatchMode::strong;
    if (mode == "provisional") return MatchMode::provisional;
    return policy_fault("match_mode must be strong or provisional");
}

std::string app_key_of(const SharedList<AppMatcher>& matchers, std::string_view tracking_key) {
    for (const AppMatcher& matcher : matchers) {
        if (matcher.kind == AppMatcherKind::process_name_equals) return normalize_app_name(matcher.value);
    }
    return std::string(tracking_key);
}

// Appends what one child set holds to the per-subject tables of `parts`.
CompileResult<void> compile_child_set(const ChildPolicySetRequest& set, const std::string& subject,
                                      std::string_view device_id, const std::optional<std::string>& bundle_device_id,
                                      std::string_view platform, const EnvironmentLookup& env,
                                      PolicyStateParts& parts) {
    std::vector<PolicyRule> rules;
    std::vector<TimeLimitPolicy> limits;
    if (set.compiled_app_rules) {
        for (const CompiledAppRuleRequest& request : *set.compiled_app_rules) {
            auto rule = compile_compiled_app_rule(request, env);
            if (!rule) return std::unexpected(std::move(rule.error()));
            if (!rule_belongs_to_device(*rule, device_id)) continue;
            for (TimeLimitPolicy& implied : build_implicit_time_limit_policies_from_rule(*rule)) {
                limits.push_back(std::move(implied));
            }
            rules.push_back(std::move(*rule));
        }
    }
    parts.policies.insert_or_assign(subject, std::move(rules));

    auto explicit_limits = append_time_limit_policies(set.compiled_time_limit_policies, limits);
    if (!explicit_limits) return explicit_limits;
    if (!limits.empty()) parts.time_limit_policies.insert_or_assign(subject, std::move(limits));

    auto unknown = add_unknown_target_policies(
        subject, {set.path_class_policies, set.default_unknown_app_policy, set.default_unknown_web_policy}, parts);
    if (!unknown) return unknown;
    auto screen = add_screen_time_policy(subject, set.screen_time_policy, device_id, bundle_device_id, platform, parts);
    if (!screen) return screen;
    auto overrides = add_daily_overrides(subject, set.daily_overrides, parts);
    if (!overrides) return overrides;

    if (set.time_extension_decisions) {
        TextMap<TimeExtensionDecision> decisions;
        for (const TimeExtensionDecisionRequest& request : *set.time_extension_decisions) {
            auto decision = compile_time_extension_decision(request);
            if (!decision) return std::unexpected(std::move(decision.error()));
            std::string request_id = decision->request_id;
            decisions.insert_or_assign(std::move(request_id), std::move(*decision));
        }
        if (!decisions.empty()) parts.time_extension_decisions.insert_or_assign(subject, std::move(decisions));
    }
    return {};
}

}  // namespace

CompileResult<PolicyState> compile_compiled_policy(const CompiledPolicyBundleRequest& bundle,
                                                   std::string_view device_id, std::string_view platform,
                                                   const EnvironmentLookup& env) {
    std::optional<std::string> bundle_device_id;
    if (bundle.device_id && !is_blank(*bundle.device_id)) bundle_device_id = std::string(trim(*bundle.device_id));

    PolicyStateParts parts;
    parts.policy_revision = bundle.policy_revision.value_or(0);
    parts.policy_hash = bundle.policy_hash.value_or("");
    if (bundle.child_policy_sets) {
        for (const ChildPolicySetRequest& set : *bundle.child_policy_sets) {
            const std::string subject(trim(set.subject_platform_id));
            if (subject.empty()) continue;
            if (auto compiled = compile_child_set(set, subject, device_id, bundle_device_id, platform, env, parts);
                !compiled) {
                return std::unexpected(std::move(compiled.error()));
            }
        }
    }
    return finalize_policy_state(std::move(parts));
}

CompileResult<PolicyRule> compile_compiled_app_rule(const CompiledAppRuleRequest& request,
                                                    const EnvironmentLookup& env) {
    PolicyRule rule;
    rule.tracking_key = std::string(trim(request.tracking_key));
    if (rule.tracking_key.empty()) return policy_fault("compiled_app_rule tracking_key is required");

    auto matchers = compile_app_matchers(request.matchers, env);
    if (!matchers) return std::unexpected(std::move(matchers.error()));
    if (matchers->empty()) return policy_fault("compiled_app_rule matchers must not be empty");
    rule.matchers = std::move(*matchers);

    rule.group_id = group_id_from_key(request.group_tracking_key);
    if (request.group_daily_limit_minutes && !is_positive_five_minute_step(*request.group_daily_limit_minutes)) {
        return policy_fault("group_daily_limit_minutes must be a positive 5-minute increment");
    }
    rule.group_daily_limit_minutes = request.group_daily_limit_minutes;
    rule.daily_limit_minutes = request.daily_limit_minutes.value_or(0);
    if (!is_non_negative_five_minute_step(rule.daily_limit_minutes)) {
        return policy_fault("daily_limit_minutes must be a positive 5-minute increment");
    }

    auto ranges = compile_local_time_ranges(request.allowed_local_time_ranges);
    if (!ranges) return std::unexpected(std::move(ranges.error()));
    rule.allowed_local_time_ranges = std::move(*ranges);
    auto unlock = compile_optional_instant(request.temporary_unlock_until);
    if (!unlock) return std::unexpected(std::move(unlock.error()));
    rule.temporary_unlock_until = *unlock;

    rule.app_key = app_key_of(rule.matchers, rule.tracking_key);
    auto accounting = compile_usage_accounting(request.usage_accounting);
    if (!accounting) return std::unexpected(std::move(accounting.error()));
    rule.usage_accounting = *accounting;
    auto match_mode = compile_match_mode(request.match_mode);
    if (!match_mode) return std::unexpected(std::move(match_mode.error()));
    rule.match_mode = *match_mode;

    rule.scope = request.scope.value_or("global");
    rule.target_device_id = request.target_device_id;
    rule.app = request.display_name.value_or(rule.tracking_key);
    rule.display_name = request.display_name ? std::string(trim(*request.display_name)) : std::string();
    rule.allowed_path_prefixes = compile_path_prefixes(request.allowed_path_prefixes, PrefixUse::allowing, env);
    rule.blocked_path_prefixes = compile_path_prefixes(request.blocked_path_prefixes, PrefixUse::blocking, env);
    rule.allowed_path_classes = compile_path_classes(request.allowed_path_classes);
    rule.blocked_path_classes = compile_path_classes(request.blocked_path_classes);
    rule.group_display_name = request.group_display_name ? std::string(trim(*request.group_display_name)) : "";
    rule.blocked_now = request.blocked_now.value_or(false);
    rule.policy_mode = request.policy_mode ? unicode_lower(trim(*request.policy_mode)) : "track_enforce";
    return rule;
}

CompileResult<TimeExtensionDecision> compile_time_extension_decision(const TimeExtensionDecisionRequest& request) {
    TimeExtensionDecision decision;
    decision.request_id = std::string(trim(request.request_id));
    if (decision.request_id.empty()) return policy_fault("time_extension_decisions request_id is required");
    decision.tracking_key = std::string(trim(request.tracking_key));
    if (decision.tracking_key.empty()) return policy_fault("time_extension_decisions tracking_key is required");

    const std::string status = ascii_lower(trim(request.status));
    if (status == "pending")
        decision.status = TimeExtensionRequestStatus::pending;
    else if (status == "granted")
        decision.status = TimeExtensionRequestStatus::granted;
    else if (status == "denied")
        decision.status = TimeExtensionRequestStatus::denied;
    else
        return policy_fault("time_extension_decisions status must be pending, granted, or denied");

    const std::int32_t granted = request.granted_minutes.value_or(0);
    if (!is_non_negative_five_minute_step(granted)) {
        return policy_fault("time_extension_decisions granted_minutes must be a non-negative 5-minute increment");
    }
    if (decision.status == TimeExtensionRequestStatus::denied && granted != 0) {
        return policy_fault("denied time_extension_decisions must not include granted_minutes");
    }
    if (decision.status == TimeExtensionRequestStatus::granted && granted == 0) {
        return policy_fault("granted time_extension_decisions must include a positive granted_minutes value");
    }
    decision.granted_minutes = static_cast<std::uint32_t>(granted);

    auto decided_at = compile_optional_instant(request.decided_at_utc);
    if (!decided_at) return std::unexpected(std::move(decided_at.error()));
    decision.decided_at_utc = *decided_at;

    decision.display_name = std::string(trim(request.display_name.value_or(decision.tracking_key)));
    if (request.message && !is_blank(*request.message)) decision.message = std::string(trim(*request.message));
    return decision;
}

}  // namespace norvale::policy
