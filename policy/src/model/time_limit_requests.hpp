#pragma once
// Time-limit and screen-time request records, as both policy bundle dialects carry them. Readers check
// JSON shape and integer ranges only; kinds, weekday names, times of day and minute steps are the
// compilers' to judge.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/record.hpp"
#include "model/rule_requests.hpp"

namespace norvale::policy {

// One window of local time of day, e.g. "07:00" to "08:30" ("24:00" may end the day).
struct LocalTimeRangeRequest {
    std::string start;
    std::string end;

    static constexpr auto describe() {
        using R = LocalTimeRangeRequest;
        return doc::record<R>("LocalTimeRangeRequest", doc::required("start", &R::start), doc::required("end", &R::end));
    }
    bool operator==(const LocalTimeRangeRequest&) const = default;
};

// The limit and the allowed windows for a set of weekdays.
struct CompiledDayRuleRequest {
    std::vector<std::string> days_of_week;  // weekday names, e.g. "mon", "saturday"
    std::int32_t total_limit_minutes = 0;
    std::optional<std::vector<LocalTimeRangeRequest>> allowed_intervals;

    static constexpr auto describe() {
        using R = CompiledDayRuleRequest;
        return doc::record<R>("CompiledDayRuleRequest", doc::required("days_of_week", &R::days_of_week),
                              doc::required("total_limit_minutes", &R::total_limit_minutes),
                              doc::optional("allowed_intervals", &R::allowed_intervals));
    }
    bool operator==(const CompiledDayRuleRequest&) const = default;
};

// What a time limit applies to: its kind ("app", "group", "device", "global", "web") and the key its
// usage is tracked under.
struct TimeLimitTargetRequest {
    std::string kind;
    std::string tracking_key;
    std::optional<std::string> display_name;

    static constexpr auto describe() {
        using R = TimeLimitTargetRequest;
        return doc::record<R>("TimeLimitTargetRequest", doc::required("kind", &R::kind),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::optional("display_name", &R::display_name));
    }
    bool operator==(const TimeLimitTargetRequest&) const = default;
};

// One daily time limit on one target, with its rules per weekday.
struct CompiledTimeLimitPolicyRequest {
    std::optional<std::string> policy_id;  // read and dropped by the compilers
    TimeLimitTargetRequest target;
    std::optional<std::vector<CompiledDayRuleRequest>> weekday_rules;
    std::optional<UsageAccountingRequest> usage_accounting;

    static constexpr auto describe() {
        using R = CompiledTimeLimitPolicyRequest;
        return doc::record<R>("CompiledTimeLimitPolicyRequest", doc::optional("policy_id", &R::policy_id),
                              doc::required("target", &R::target), doc::optional("weekday_rules", &R::weekday_rules),
                              doc::optional("usage_accounting", &R::usage_accounting));
    }
    bool operator==(const CompiledTimeLimitPolicyRequest&) const = default;
};

// The screen-time rules of one device.
struct ScreenTimeDevicePolicyRequest {
    std::optional<std::string> device_id;
    std::optional<std::string> platform;
    std::optional<std::string> display_name;
    std::optional<std::vector<CompiledDayRuleRequest>> weekday_rules;
    std::optional<UsageAccountingRequest> usage_accounting;

    static constexpr auto describe() {
        using R = ScreenTimeDevicePolicyRequest;
        return doc::record<R>("ScreenTimeDevicePolicyRequest", doc::optional("device_id", &R::device_id),
                              doc::optional("platform", &R::platform), doc::optional("display_name", &R::display_name),
                              doc::optional("weekday_rules", &R::weekday_rules),
                              doc::optional("usage_accounting", &R::usage_accounting));
    }
    bool operator==(const ScreenTimeDevicePolicyRequest&) const = default;
};

// The screen-time limits of one child: on this device, across all devices, and per device.
struct ScreenTimePolicyRequest {
    std::optional<std::int32_t> device_daily_limit_minutes;
    std::optional<std::int32_t> global_daily_limit_minutes;
    std::vector<ScreenTimeDevicePolicyRequest> devices;  // absent gives none; null is refused
    std::optional<UsageAccountingRequest> usage_accounting;

    static constexpr auto describe() {
        using R = ScreenTimePolicyRequest;
        return doc::record<R>("ScreenTimePolicyRequest",
                              doc::optional("device_daily_limit_minutes", &R::device_daily_limit_minutes),
                              doc::optional("global_daily_limit_minutes", &R::global_daily_limit_minutes),
                              doc::defaulted("devices", &R::devices),
                              doc::optional("usage_accounting", &R::usage_accounting));
    }
    bool operator==(const ScreenTimePolicyRequest&) const = default;
};

}  // namespace norvale::policy
