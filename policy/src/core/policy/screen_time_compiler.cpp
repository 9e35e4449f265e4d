#include "core/policy/screen_time_compiler.hpp"

#include <algorithm>
#include <utility>

#include "core/policy/time_limit_compiler.hpp"
#include "util/text.hpp"
#include "util/time_units.hpp"

namespace norvale::policy {
namespace {

constexpr std::string_view kDeviceKey = "screen:device";
constexpr std::string_view kGlobalKey = "screen:global";
constexpr std::string_view kDeviceName = "Screen Time (This Device)";
constexpr std::string_view kGlobalName = "Screen Time (All Devices)";
constexpr std::int32_t kDefaultDeviceMinutes = 480;

bool entry_applies(const ScreenTimeDevicePolicyRequest& entry, std::string_view device_id,
                   const std::optional<std::string>& second_device_id, std::string_view platform) {
    const std::string_view entry_device = entry.device_id ? trim(*entry.device_id) : std::string_view{};
    const std::string_view entry_platform = entry.platform ? trim(*entry.platform) : std::string_view{};
    if (entry_device.empty() && entry_platform.empty()) return false;
    if (!entry_device.empty() && !ascii_iequals(entry_device, device_id) &&
        !(second_device_id && ascii_iequals(entry_device, *second_device_id))) {
        return false;
    }
    return entry_platform.empty() || ascii_iequals(entry_platform, platform);
}

// The limit and policy of one applying device entry, appended to `out`.
CompileResult<void> compile_device_entry(const ScreenTimeDevicePolicyRequest& entry,
                                         const std::optional<UsageAccountingRequest>& policy_accounting,
                                         CompiledScreenTime& out) {
    auto accounting = compile_usage_accounting(entry.usage_accounting ? entry.usage_accounting : policy_accounting);
    if (!accounting) return std::unexpected(std::move(accounting.error()));

    std::vector<DayLimitRule> rules;
    if (entry.weekday_rules) {
        for (const CompiledDayRuleRequest& day : *entry.weekday_rules) {
            auto rule = compile_compiled_day_rule(day);
            if (!rule) return std::unexpected(std::move(rule.error()));
            rules.push_back(std::move(*rule));
        }
    }
    if (auto covered = validate_weekday_rule_coverage(rules, "screen_time devices weekday_rules"); !covered) {
        return covered;
    }

    const std::string_view given_name = entry.display_name ? trim(*entry.display_name) : std::string_view{};
    const std::string display_name(given_name.empty() ? kDeviceName : given_name);
    const std::int32_t daily_seconds =
        std::ranges::max(rules, {}, &DayLimitRule::total_limit_seconds).total_limit_seconds;
    out.limits.push_back(ScreenTimeLimit{std::string(kDeviceKey), display_name, *accounting, daily_seconds});
    out.time_limit_policies.push_back(
        TimeLimitPolicy{LimitKind::device(), std::string(kDeviceKey), display_name, std::move(rules), *accounting});
    return {};
}

// The flat every-day limit of `minutes` under `key`, appended to `out`.
void append_flat_limit(std::string_view kind, std::string_view key, std::string_view name, std::int32_t minutes,
                       const UsageAccounting& accounting, CompiledScreenTime& out) {
    out.limits.push_back(
        ScreenTimeLimit{std::string(key), std::string(name), accounting, *minutes_to_seconds_checked(minutes)});
    out.time_limit_policies.push_back(build_legacy_screen_time_policy(kind, key, name, minutes, accounting));
}

}  // namespace

CompileResult<CompiledScreenTime> compile_screen_time_policy(const ScreenTimePolicyRequest& policy,
                                                             std::string_view device_id,
                                                             const std::optional<std::string>& second_device_id,
                                                             std::string_view platform) {
    auto policy_accounting = compile_usage_accounting(policy.usage_accounting);
    if (!policy_accounting) return std::unexpected(std::move(policy_accounting.error()));

    CompiledScreenTime out;
    bool any_entry_applied = false;
    for (const ScreenTimeDevicePolicyRequest& entry : policy.devices) {
        if (!entry_applies(entry, device_id, second_device_id, platform)) continue;
        any_entry_applied = true;
        if (auto compiled = compile_device_entry(entry, policy.usage_accounting, out); !compiled) {
            return std::unexpected(std::move(compiled.error()));
        }
    }

    if (!any_entry_applied) {
        const std::int32_t minutes = policy.device_daily_limit_minutes.value_or(kDefaultDeviceMinutes);
        if (!is_positive_five_minute_step(minutes)) {
            return policy_fault("device_daily_limit_minutes must be a positive 5-minute increment");
        }
        append_flat_limit("device", kDeviceKey, kDeviceName, minutes, *policy_accounting, out);
    }

    if (policy.global_daily_limit_minutes) {
        const std::int32_t minutes = *policy.global_daily_limit_minutes;
        if (!is_positive_five_minute_step(minutes)) {
            return policy_fault("global_daily_limit_minutes must be a positive 5-minute increment");
        }
        append_flat_limit("global", kGlobalKey, kGlobalName, minutes, *policy_accounting, out);
    }
    return out;
}

TimeLimitPolicy build_legacy_screen_time_policy(std::string_view kind, std::string_view tracking_key,
                                                std::string_view display_name, std::int32_t minutes,
                                                const UsageAccounting& accounting) {
    DayLimitRule day;
    day.days_of_week = {1, 2, 3, 4, 5, 6, 7};
    day.total_limit_seconds = minutes_to_seconds_i32(minutes);
    return TimeLimitPolicy{LimitKind(kind), std::string(tracking_key), std::string(display_name), {day}, accounting};
}

}  // namespace norvale::policy
