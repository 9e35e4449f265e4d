#include "core/policy/compile_steps.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/app_name.hpp"
#include "util/keys.hpp"
#include "util/path.hpp"
#include "util/text.hpp"
#include "util/time_units.hpp"

namespace norvale::policy {
namespace {

constexpr std::array<std::string_view, 5> kUnknownAppActions{"ignore", "allow", "allow_notify", "track_only", "block"};

std::string normalize_matcher_value(AppMatcherKind kind, std::string_view value, const EnvironmentLookup& env) {
    switch (kind) {
        case AppMatcherKind::process_name_equals:
            return normalize_app_name(value);
        case AppMatcherKind::exact_path:
        case AppMatcherKind::path_prefix:
            return normalize_policy_path(value, env);
        case AppMatcherKind::domain_suffix:
            return ascii_lower(value.substr(std::min(value.find_first_not_of('.'), value.size())));
        default:
            return ascii_lower(value);
    }
}

// The kinds whose value means nothing once normalized away (a suffix of dots, a path of slashes).
bool must_not_normalize_to_empty(AppMatcherKind kind) {
    return kind == AppMatcherKind::process_name_equals || kind == AppMatcherKind::exact_path ||
           kind == AppMatcherKind::path_prefix || kind == AppMatcherKind::domain_suffix;
}

// One day rule for every weekday with the rule's windows as written and `minutes` of quota (a
// negative quota counting as none).
DayLimitRule every_day_rule(const PolicyRule& rule, std::int32_t minutes) {
    DayLimitRule day;
    day.days_of_week = {1, 2, 3, 4, 5, 6, 7};
    day.allowed_intervals.assign(rule.allowed_local_time_ranges.begin(), rule.allowed_local_time_ranges.end());
    day.has_allowed_intervals = !day.allowed_intervals.empty();
    day.total_limit_seconds = minutes_to_seconds_i32(std::max(minutes, 0));
    return day;
}

}  // namespace

CompileResult<std::vector<AppMatcher>> compile_app_matchers(
    const std::optional<std::vector<AppMatcherRequest>>& matchers, const EnvironmentLookup& env) {
    std::vector<AppMatcher> compiled;
    if (!matchers) return compiled;
    compiled.reserve(matchers->size());
    for (const AppMatcherRequest& request : *matchers) {
        const std::string_view value = trim(request.value);
        if (value.empty()) return policy_fault("matcher value must not be empty");
        const auto kind = app_matcher_kind_from_text(trim(request.type));
        if (!kind) return policy_fault("unsupported matcher type");
        std::string normalized = normalize_matcher_value(*kind, value, env);
        if (normalized.empty() && must_not_normalize_to_empty(*kind)) {
            return policy_fault("matcher value must not normalize to empty");
        }
        // Held as long as the policy is in force: no spare room left from normalizing.
        normalized.shrink_to_fit();
        compiled.push_back(AppMatcher{*kind, std::move(normalized)});
    }
    return compiled;
}

CompileResult<std::string> normalize_unknown_app_action(std::string_view action) {
    std::string normalized = ascii_lower(trim(action));
    if (std::ranges::find(kUnknownAppActions, normalized) == kUnknownAppActions.end()) {
        return policy_fault("unknown app action must be ignore, allow, allow_notify, track_only, or block");
    }
    return normalized;
}

CompileResult<PathClassPolicy> compile_path_class_policy(const PathClassPolicyRequest& request) {
    const std::string_view path_class = trim(request.path_class);
    if (path_class.empty()) return policy_fault("path_class_policy path_class is required");
    auto action = normalize_unknown_app_action(request.default_action);
    if (!action) return std::unexpected(std::move(action.error()));
    return PathClassPolicy{ascii_lower(path_class), std::move(*action), request.notify_parent.value_or(false),
                           request.requires_approval.value_or(false)};
}

CompileResult<std::vector<PathClassPolicy>> compile_path_class_policies(
    const std::vector<PathClassPolicyRequest>& requests) {
    std::vector<PathClassPolicy> compiled;
    compiled.reserve(requests.size());
    for (const PathClassPolicyRequest& request : requests) {
        auto policy = compile_path_class_policy(request);
        if (!policy) return std::unexpected(std::move(policy.error()));
        compiled.push_back(std::move(*policy));
    }
    return compiled;
}

CompileResult<UnknownAppPolicy> compile_unknown_app_policy(const UnknownAppPolicyRequest& request) {
    auto action = normalize_unknown_app_action(request.default_action);
    if (!action) return std::unexpected(std::move(action.error()));
    return UnknownAppPolicy{std::move(*action), request.notify_parent.value_or(false),
                            request.requires_approval.value_or(false)};
}

CompileResult<DailyOverride> compile_daily_override(const DailyOverrideRequest& request) {
    auto timestamp = compile_optional_instant(request.value_timestamp);
    if (!timestamp) return std::unexpected(std::move(timestamp.error()));
    return DailyOverride{std::string(trim(request.tracking_key)), request.override_type, request.applies_to_date,
                         request.value_minutes.value_or(0), *timestamp};
}

CompileResult<std::optional<Instant>> compile_optional_instant(const std::optional<std::string>& text) {
    if (!text || is_blank(*text)) return std::optional<Instant>{};
    auto instant = parse_utc(*text);
    if (!instant) return policy_fault(std::move(instant.error()));
    return std::optional<Instant>{*instant};
}

std::vector<std::string> compile_path_prefixes(const std::optional<std::vector<std::string>>& prefixes,
                                               PrefixUse use, const EnvironmentLookup& env) {
    std::vector<std::string> compiled;
    if (!prefixes) return compiled;
    for (const std::string& prefix : *prefixes) {
        std::string normalized = use == PrefixUse::allowing ? normalize_policy_path_keeping_case(prefix, env)
                                                            : normalize_policy_path(prefix, env);
        if (!normalized.empty()) compiled.push_back(std::move(normalized));
    }
    return compiled;
}

bool rule_belongs_to_device(const PolicyRule& rule, std::string_view device_id) {
    if (rule.scope != "device") return true;
    return rule.target_device_id && *rule.target_device_id == device_id;
}

std::vector<TimeLimitPolicy> build_implicit_time_limit_policies_from_rule(const PolicyRule& rule) {
    const std::string& key = rule.tracking_key.empty() ? rule.app_key : rule.tracking_key;
    std::vector<TimeLimitPolicy> limits;
    limits.push_back(TimeLimitPolicy{is_web_tracking_key(key) ? LimitKind::web() : LimitKind::app(),
                                     key,
                                     rule.effective_app_display_name(),
                                     {every_day_rule(rule, rule.daily_limit_minutes)},
                                     rule.usage_accounting});
    if (auto group_key = rule.effective_group_tracking_key(); group_key && rule.group_daily_limit_minutes) {
        limits.push_back(TimeLimitPolicy{LimitKind::group(),
                                         std::move(*group_key),
                                         rule.effective_display_name(),
                                         {every_day_rule(rule, *rule.group_daily_limit_minutes)},
                                         rule.usage_accounting});
    }
    return limits;
}

}  // namespace norvale::policy
