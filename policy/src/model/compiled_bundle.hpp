#pragma once
// The compiled dialect of the policy bundle: one policy set per child, with app rules, time limits,
// screen time, daily overrides and a parent's decisions on requests for more time. A bundle is in
// this dialect when its top-level object has the key "child_policy_sets" (null included).
// Readers check JSON shape and integer ranges only; `compile_compiled_policy` judges the values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/record.hpp"
#include "model/rule_requests.hpp"
#include "model/time_limit_requests.hpp"

namespace norvale::policy {

// One rule for an app or a group of apps.
struct CompiledAppRuleRequest {
    std::optional<std::string> rule_id;  // read and dropped by the compiler
    std::optional<std::string> scope;    // e.g. "global", "device"
    std::optional<std::string> target_device_id;
    std::string tracking_key;
    std::optional<std::string> display_name;
    std::optional<std::vector<AppMatcherRequest>> matchers;
    std::optional<std::string> match_mode;  // "strong" or "provisional"
    std::optional<std::vector<std::string>> allowed_path_classes;
    std::optional<std::vector<std::string>> blocked_path_classes;
    std::optional<std::vector<std::string>> allowed_path_prefixes;
    std::optional<std::vector<std::string>> blocked_path_prefixes;
    std::optional<std::string> group_tracking_key;  // "group:<id>"
    std::optional<std::string> group_display_name;
    std::optional<std::int32_t> group_daily_limit_minutes;
    std::optional<std::int32_t> daily_limit_minutes;
    std::optional<std::vector<LocalTimeRangeRequest>> allowed_local_time_ranges;
    std::optional<bool> blocked_now;
    std::optional<std::string> temporary_unlock_until;  // RFC 3339
    std::optional<UsageAccountingRequest> usage_accounting;
    std::optional<std::string> policy_mode;

    static constexpr auto describe() {
        using R = CompiledAppRuleRequest;
        return doc::record<R>(
            "CompiledAppRuleRequest", doc::optional("rule_id", &R::rule_id), doc::optional("scope", &R::scope),
            doc::optional("target_device_id", &R::target_device_id), doc::required("tracking_key", &R::tracking_key),
            doc::optional("display_name", &R::display_name), doc::optional("matchers", &R::matchers),
            doc::optional("match_mode", &R::match_mode),
            doc::optional("allowed_path_classes", &R::allowed_path_classes),
            doc::optional("blocked_path_classes", &R::blocked_path_classes),
            doc::optional("allowed_path_prefixes", &R::allowed_path_prefixes),
            doc::optional("blocked_path_prefixes", &R::blocked_path_prefixes),
            doc::optional("group_tracking_key", &R::group_tracking_key),
            doc::optional("group_display_name", &R::group_display_name),
            doc::optional("group_daily_limit_minutes", &R::group_daily_limit_minutes),
            doc::optional("daily_limit_minutes", &R::daily_limit_minutes),
            doc::optional("allowed_local_time_ranges", &R::allowed_local_time_ranges),
            doc::optional("blocked_now", &R::blocked_now),
            doc::optional("temporary_unlock_until", &R::temporary_unlock_until),
            doc::optional("usage_accounting", &R::usage_accounting), doc::optional("policy_mode", &R::policy_mode));
    }
    bool operator==(const CompiledAppRuleRequest&) const = default;
};

// A parent's decision on one request for more time. The status stays text here ("pending",
// "granted", "denied" in any case and spacing); the compiler decides on it.
struct TimeExtensionDecisionRequest {
    std::string request_id;
    std::string tracking_key;
    std::optional<std::string> display_name;
    std::string status;
    std::optional<std::int32_t> granted_minutes;
    std::optional<std::string> decided_at_utc;  // RFC 3339
    std::optional<std::string> message;

    static constexpr auto describe() {
        using R = TimeExtensionDecisionRequest;
        return doc::record<R>("TimeExtensionDecisionRequest", doc::required("request_id", &R::request_id),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::optional("display_name", &R::display_name), doc::required("status", &R::status),
                              doc::optional("granted_minutes", &R::granted_minutes),
                              doc::optional("decided_at_utc", &R::decided_at_utc),
                              doc::optional("message", &R::message));
    }
    bool operator==(const TimeExtensionDecisionRequest&) const = default;
};

// Everything that applies to one child (the subject).
struct ChildPolicySetRequest {
    std::string subject_platform_id;
    std::optional<ScreenTimePolicyRequest> screen_time_policy;
    std::optional<std::vector<CompiledAppRuleRequest>> compiled_app_rules;
    std::optional<std::vector<CompiledTimeLimitPolicyRequest>> compiled_time_limit_policies;
    std::optional<std::vector<PathClassPolicyRequest>> path_class_policies;
    std::optional<UnknownAppPolicyRequest> default_unknown_app_policy;
    std::optional<UnknownAppPolicyRequest> default_unknown_web_policy;
    std::optional<std::vector<DailyOverrideRequest>> daily_overrides;
    std::optional<std::vector<TimeExtensionDecisionRequest>> time_extension_decisions;

    static constexpr auto describe() {
        using R = ChildPolicySetRequest;
        return doc::record<R>("ChildPolicySetRequest", doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::optional("screen_time_policy", &R::screen_time_policy),
                              doc::optional("compiled_app_rules", &R::compiled_app_rules),
                              doc::optional("compiled_time_limit_policies", &R::compiled_time_limit_policies),
                              doc::optional("path_class_policies", &R::path_class_policies),
                              doc::optional("default_unknown_app_policy", &R::default_unknown_app_policy),
                              doc::optional("default_unknown_web_policy", &R::default_unknown_web_policy),
                              doc::optional("daily_overrides", &R::daily_overrides),
                              doc::optional("time_extension_decisions", &R::time_extension_decisions));
    }
    bool operator==(const ChildPolicySetRequest&) const = default;
};

// The whole compiled-dialect bundle. "schema_version" and, after reading, "type" and
// "policy_updated_at" are checked by the engine before compiling.
struct CompiledPolicyBundleRequest {
    std::uint32_t schema_version = 0;
    std::string type;
    std::optional<std::string> device_id;
    std::optional<std::int64_t> policy_revision;
    std::optional<std::string> policy_updated_at;  // RFC 3339
    std::optional<std::string> policy_hash;
    std::optional<std::vector<ChildPolicySetRequest>> child_policy_sets;

    static constexpr auto describe() {
        using R = CompiledPolicyBundleRequest;
        return doc::record<R>("CompiledPolicyBundleRequest", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::optional("device_id", &R::device_id),
                              doc::optional("policy_revision", &R::policy_revision),
                              doc::optional("policy_updated_at", &R::policy_updated_at),
                              doc::optional("policy_hash", &R::policy_hash),
                              doc::optional("child_policy_sets", &R::child_policy_sets));
    }
    bool operator==(const CompiledPolicyBundleRequest&) const = default;
};

}  // namespace norvale::policy
