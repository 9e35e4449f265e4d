#include "core/policy/legacy_rule_compiler.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/policy/compile_steps.hpp"
#include "core/policy/time_limit_compiler.hpp"
#include "util/app_name.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

std::string trimmed_or_empty(const std::optional<std::string>& text) {
    return text ? std::string(trim(*text)) : std::string();
}

std::vector<std::string> compile_legacy_path_classes(const std::optional<std::vector<std::string>>& classes) {
    std::vector<std::string> compiled;
    if (!classes) return compiled;
    for (const std::string& path_class : *classes) {
        std::string lowered = ascii_lower(trim(path_class));
        if (!lowered.empty()) compiled.push_back(std::move(lowered));
    }
    return compiled;
}

}  // namespace

CompileResult<PolicyRule> compile_policy_rule(const PolicyRuleRequest& request, const EnvironmentLookup& env) {
    PolicyRule rule;
    rule.app_key = normalize_app_name(request.app);
    if (rule.app_key.empty()) return policy_fault("policy app is required");

    rule.daily_limit_minutes = request.daily_limit_minutes.value_or(0);
    if (!is_non_negative_five_minute_step(rule.daily_limit_minutes)) {
        return policy_fault("daily_limit_minutes must be a positive 5-minute increment");
    }
    if (request.group_daily_limit_minutes && !is_positive_five_minute_step(*request.group_daily_limit_minutes)) {
        return policy_fault("group_daily_limit_minutes must be a positive 5-minute increment");
    }
    rule.group_daily_limit_minutes = request.group_daily_limit_minutes;

    auto ranges = compile_local_time_ranges(request.allowed_local_time_ranges);
    if (!ranges) return std::unexpected(std::move(ranges.error()));
    rule.allowed_local_time_ranges = std::move(*ranges);
    auto unlock = compile_optional_instant(request.temporary_unlock_until);
    if (!unlock) return std::unexpected(std::move(unlock.error()));
    rule.temporary_unlock_until = *unlock;

    auto accounting = compile_usage_accounting(request.usage_accounting);
    if (!accounting) return std::unexpected(std::move(accounting.error()));
    rule.usage_accounting = *accounting;

    if (request.matchers && !request.matchers->empty()) {
        auto matchers = compile_app_matchers(request.matchers, env);
        if (!matchers) return std::unexpected(std::move(matchers.error()));
        rule.matchers = std::move(*matchers);
    } else {
        rule.matchers = {AppMatcher{AppMatcherKind::process_name_equals, rule.app_key}};
    }

    rule.app = std::string(trim(request.app));
    rule.tracking_key = trimmed_or_empty(request.app_key);
    rule.display_name = trimmed_or_empty(request.display_name);
    rule.scope = request.scope.value_or("global");
    rule.target_device_id = request.target_device_id;
    rule.match_mode =
        request.match_mode && trim(*request.match_mode) == "provisional" ? MatchMode::provisional : MatchMode::strong;
    rule.allowed_path_classes = compile_legacy_path_classes(request.allowed_path_classes);
    rule.blocked_path_classes = compile_legacy_path_classes(request.blocked_path_classes);
    rule.allowed_path_prefixes = compile_path_prefixes(request.allowed_path_prefixes, PrefixUse::allowing, env);
    rule.blocked_path_prefixes = compile_path_prefixes(request.blocked_path_prefixes, PrefixUse::blocking, env);
    rule.group_id = trimmed_or_empty(request.group_id);
    rule.group_display_name = trimmed_or_empty(request.group_display_name);
    rule.blocked_now = request.blocked_now.value_or(false);
    rule.policy_mode = request.policy_mode ? unicode_lower(trim(*request.policy_mode)) : "track_enforce";
    return rule;
}

}  // namespace norvale::policy
