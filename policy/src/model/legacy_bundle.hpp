#pragma once
// The legacy dialect of the policy bundle: rules for every child ("default_policies") and one entry
// per child keyed by "user_sid". A bundle is in this dialect when its top-level object has no key
// "child_policy_sets". Readers check JSON shape and integer ranges only; `compile_policy` judges the
// values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/json.hpp"
#include "doc/record.hpp"
#include "model/rule_requests.hpp"
#include "model/time_limit_requests.hpp"

namespace norvale::policy {

// One rule of the legacy dialect, naming its app by process name.
struct PolicyRuleRequest {
    std::optional<std::string> scope;  // "global" when none; "device" holds only on target_device_id
    std::optional<std::string> target_device_id;
    std::string app;
    std::optional<std::string> app_key;
    std::optional<std::string> display_name;
    std::optional<std::vector<AppMatcherRequest>> matchers;  // none or empty: matched on `app`
    std::optional<std::string> match_mode;
    std::optional<std::vector<std::string>> allowed_path_classes;
    std::optional<std::vector<std::string>> blocked_path_classes;
    std::optional<std::vector<std::string>> allowed_path_prefixes;
    std::optional<std::vector<std::string>> blocked_path_prefixes;
    std::optional<std::string> group_id;
    std::optional<std::string> group_display_name;
    std::optional<std::int32_t> group_daily_limit_minutes;
    std::optional<std::int32_t> daily_limit_minutes;
    std::optional<std::vector<LocalTimeRangeRequest>> allowed_local_time_ranges;
    std::optional<bool> blocked_now;
    std::optional<std::string> temporary_unlock_until;  // RFC 3339
    std::optional<UsageAccountingRequest> usage_accounting;
    std::optional<std::string> policy_mode;

    static constexpr auto describe() {
        using R = PolicyRuleRequest;
        return doc::record<R>(
            "PolicyRuleRequest", doc::optional("scope", &R::scope),
            doc::optional("target_device_id", &R::target_device_id), doc::required("app", &R::app),
            doc::optional("app_key", &R::app_key), doc::optional("display_name", &R::display_name),
            doc::optional("matchers", &R::matchers), doc::optional("match_mode", &R::match_mode),
            doc::optional("allowed_path_classes", &R::allowed_path_classes),
            doc::optional("blocked_path_classes", &R::blocked_path_classes),
            doc::optional("allowed_path_prefixes", &R::allowed_path_prefixes),
            doc::optional("blocked_path_prefixes", &R::blocked_path_prefixes),
            doc::optional("group_id", &R::group_id), doc::optional("group_display_name", &R::group_display_name),
            doc::optional("group_daily_limit_minutes", &R::group_daily_limit_minutes),
            doc::optional("daily_limit_minutes", &R::daily_limit_minutes),
            doc::optional("allowed_local_time_ranges", &R::allowed_local_time_ranges),
            doc::optional("blocked_now", &R::blocked_now),
            doc::optional("temporary_unlock_until", &R::temporary_unlock_until),
            doc::optional("usage_accounting", &R::usage_accounting), doc::optional("policy_mode", &R::policy_mode));
    }
    bool operator==(const PolicyRuleRequest&) const = default;
};

// The default policy of one application class, with the matchers that recognise the class.
struct ClassDefaultPolicyRequest {
    std::string app_class;
    std::string default_action;
    std::optional<bool> notify_parent;
    std::optional<bool> requires_approval;
    std::optional<std::vector<AppMatcherRequest>> class_matchers;

    static constexpr auto describe() {
        using R = ClassDefaultPolicyRequest;
        return doc::record<R>("ClassDefaultPolicyRequest", doc::required("app_class", &R::app_class),
                              doc::required("default_action", &R::default_action),
                              doc::optional("notify_parent", &R::notify_parent),
                              doc::optional("requires_approval", &R::requires_approval),
                              doc::optional("class_matchers", &R::class_matchers));
    }
    bool operator==(const ClassDefaultPolicyRequest&) const = default;
};

// One entry of a child's table of web domain categories.
struct WebDomainCategoryRequest {
    std::string domain;
    std::string category;

    static constexpr auto describe() {
        using R = WebDomainCategoryRequest;
        return doc::record<R>("WebDomainCategoryRequest", doc::required("domain", &R::domain),
                              doc::required("category", &R::category));
    }
    bool operator==(const WebDomainCategoryRequest&) const = default;
};

// The policy of one child. Its array form may also stop after nine elements: senders older than
// "web_domain_categories" write it that way.
struct ChildPolicyEntryRequest {
    std::string user_sid;  // the subject id, kept exactly as sent
    std::optional<ScreenTimePolicyRequest> screen_time;
    std::optional<std::vector<PolicyRuleRequest>> policies;
    std::optional<std::vector<CompiledTimeLimitPolicyRequest>> compiled_time_limit_policies;
    std::optional<std::vector<DailyOverrideRequest>> daily_overrides;
    std::optional<std::vector<PathClassPolicyRequest>> path_class_policies;
    std::optional<UnknownAppPolicyRequest> default_unknown_app_policy;
    std::optional<UnknownAppPolicyRequest> default_unknown_web_policy;
    std::optional<std::vector<ClassDefaultPolicyRequest>> class_default_policies;
    std::optional<std::vector<WebDomainCategoryRequest>> web_domain_categories;

    static constexpr auto describe() {
        using R = ChildPolicyEntryRequest;
        return doc::record<R>("ChildPolicyEntryRequest", doc::required("user_sid", &R::user_sid),
                              doc::optional("screen_time", &R::screen_time), doc::optional("policies", &R::policies),
                              doc::optional("compiled_time_limit_policies", &R::compiled_time_limit_policies),
                              doc::optional("daily_overrides", &R::daily_overrides),
                              doc::optional("path_class_policies", &R::path_class_policies),
                              doc::optional("default_unknown_app_policy", &R::default_unknown_app_policy),
                              doc::optional("default_unknown_web_policy", &R::default_unknown_web_policy),
                              doc::optional("class_default_policies", &R::class_default_policies),
                              doc::optional_trailing("web_domain_categories", &R::web_domain_categories));
    }
    bool operator==(const ChildPolicyEntryRequest&) const = default;
};

// The whole legacy-dialect bundle. "child_bindings" and "policy_groups" are accepted with any
// elements and play no part in the compiled policy.
struct PolicyBundleRequest {
    std::uint32_t schema_version = 0;
    std::string type;
    std::optional<std::string> device_id;
    std::optional<std::int64_t> policy_revision;
    std::optional<std::string> policy_updated_at;  // RFC 3339
    std::optional<std::string> policy_hash;
    std::optional<std::vector<doc::Json>> child_bindings;
    std::optional<std::vector<doc::Json>> policy_groups;
    std::optional<std::vector<PolicyRuleRequest>> default_policies;
    std::optional<std::vector<ChildPolicyEntryRequest>> child_policies;

    static constexpr auto describe() {
        using R = PolicyBundleRequest;
        return doc::record<R>("PolicyBundleRequest", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::optional("device_id", &R::device_id),
                              doc::optional("policy_revision", &R::policy_revision),
                              doc::optional("policy_updated_at", &R::policy_updated_at),
                              doc::optional("policy_hash", &R::policy_hash),
                              doc::optional("child_bindings", &R::child_bindings),
                              doc::optional("policy_groups", &R::policy_groups),
                              doc::optional("default_policies", &R::default_policies),
                              doc::optional("child_policies", &R::child_policies));
    }
    bool operator==(const PolicyBundleRequest&) const = default;
};

}  // namespace norvale::policy
