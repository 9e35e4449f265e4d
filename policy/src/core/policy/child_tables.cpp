#include "core/policy/child_tables.hpp"

#include <utility>

#include "core/policy/compile_steps.hpp"
#include "core/policy/screen_time_compiler.hpp"
#include "core/policy/time_limit_compiler.hpp"

namespace norvale::policy {

CompileResult<void> append_time_limit_policies(
    const std::optional<std::vector<CompiledTimeLimitPolicyRequest>>& requests,
    std::vector<TimeLimitPolicy>& limits) {
    if (!requests) return {};
    for (const CompiledTimeLimitPolicyRequest& request : *requests) {
        auto limit = compile_compiled_time_limit_policy(request);
        if (!limit) return std::unexpected(std::move(limit.error()));
        limits.push_back(std::move(*limit));
    }
    return {};
}

CompileResult<void> add_unknown_target_policies(const std::string& subject, const UnknownTargetRequests& requests,
                                                PolicyStateParts& parts) {
    if (requests.path_class_policies) {
        auto path_classes = compile_path_class_policies(*requests.path_class_policies);
        if (!path_classes) return std::unexpected(std::move(path_classes.error()));
        if (!path_classes->empty()) parts.path_class_policies.insert_or_assign(subject, std::move(*path_classes));
    }
    if (requests.unknown_app) {
        auto policy = compile_unknown_app_policy(*requests.unknown_app);
        if (!policy) return std::unexpected(std::move(policy.error()));
        parts.default_unknown_app_policy.insert_or_assign(subject, std::move(*policy));
    }
    if (requests.unknown_web) {
        auto policy = compile_unknown_app_policy(*requests.unknown_web);
        if (!policy) return std::unexpected(std::move(policy.error()));
        parts.default_unknown_web_policy.insert_or_assign(subject, std::move(*policy));
    }
    return {};
}

CompileResult<void> add_screen_time_policy(const std::string& subject,
                                           const std::optional<ScreenTimePolicyRequest>& request,
                                           std::string_view device_id,
                                           const std::optional<std::string>& bundle_device_id,
                                           std::string_view platform, PolicyStateParts& parts) {
    if (!request) return {};
    auto screen = compile_screen_time_policy(*request, device_id, bundle_device_id, platform);
    if (!screen) return std::unexpected(std::move(screen.error()));
    if (!screen->limits.empty()) parts.screen_time_limits.insert_or_assign(subject, std::move(screen->limits));
    if (!screen->time_limit_policies.empty()) {
        // Appended to whatever list the subject holds now, an earlier set's or entry's included.
        std::vector<TimeLimitPolicy>& subject_limits = parts.time_limit_policies[subject];
        for (TimeLimitPolicy& limit : screen->time_limit_policies) subject_limits.push_back(std::move(limit));
    }
    return {};
}

CompileResult<void> add_daily_overrides(const std::string& subject,
                                        const std::optional<std::vector<DailyOverrideRequest>>& requests,
                                        PolicyStateParts& parts) {
    if (!requests) return {};
    std::vector<DailyOverride> overrides;
    overrides.reserve(requests->size());
    for (const DailyOverrideRequest& request : *requests) {
        auto compiled = compile_daily_override(request);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        overrides.push_back(std::move(*compiled));
    }
    parts.daily_overrides.insert_or_assign(subject, std::move(overrides));
    return {};
}

}  // namespace norvale::policy
