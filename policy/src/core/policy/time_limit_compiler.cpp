#include "core/policy/time_limit_compiler.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

#include "util/text.hpp"
#include "util/time_of_day.hpp"

namespace norvale::policy {
namespace {

constexpr std::int64_t kEndOfDay = 86400;

struct WeekdayName {
    std::string_view text;
    std::int32_t number;
};

// clang-format off
constexpr std::array<WeekdayName, 16> kWeekdayNames{{
    {"mon", 1}, {"monday", 1},
    {"tue", 2}, {"tues", 2}, {"tuesday", 2},
    {"wed", 3}, {"wednesday", 3},
    {"thu", 4}, {"thurs", 4}, {"thursday", 4},
    {"fri", 5}, {"friday", 5},
    {"sat", 6}, {"saturday", 6},
    {"sun", 7}, {"sunday", 7},
}};
// clang-format on

constexpr std::array<std::string_view, 5> kTargetKinds{"app", "group", "device", "global", "web"};

std::string default_display_name(std::string_view tracking_key) {
    if (tracking_key == "screen:device") return "Screen Time (This Device)";
    if (tracking_key == "screen:global") return "Screen Time (All Devices)";
    return std::string(tracking_key);
}

}  // namespace

CompileResult<TimeLimitPolicy> compile_compiled_time_limit_policy(const CompiledTimeLimitPolicyRequest& request) {
    const std::string kind = ascii_lower(trim(request.target.kind));
    if (std::ranges::find(kTargetKinds, kind) == kTargetKinds.end()) {
        return policy_fault("time limit target kind must be app, group, device, global, or web");
    }
    const std::string_view tracking_key = trim(request.target.tracking_key);
    if (tracking_key.empty()) return policy_fault("compiled_time_limit_policy target tracking_key is required");

    auto accounting = compile_usage_accounting(request.usage_accounting);
    if (!accounting) return std::unexpected(std::move(accounting.error()));

    std::vector<DayLimitRule> rules;
    if (request.weekday_rules) {
        rules.reserve(request.weekday_rules->size());
        for (const CompiledDayRuleRequest& day : *request.weekday_rules) {
            auto rule = compile_compiled_day_rule(day);
            if (!rule) return std::unexpected(std::move(rule.error()));
            rules.push_back(std::move(*rule));
        }
    }
    if (auto covered = validate_weekday_rule_coverage(rules, "compiled_time_limit_policy weekday_rules"); !covered) {
        return std::unexpected(std::move(covered.error()));
    }

    // A display name that was sent, even a blank one, is kept (trimmed); only a missing one is filled.
    const std::string display_name = request.target.display_name ? std::string(trim(*request.target.display_name))
                                                                 : default_display_name(tracking_key);
    return TimeLimitPolicy{kind, std::string(tracking_key), display_name, std::move(rules), *accounting};
}

CompileResult<DayLimitRule> compile_compiled_day_rule(const CompiledDayRuleRequest& request) {
    if (!is_non_negative_five_minute_step(request.total_limit_minutes)) {
        return policy_fault("total_limit_minutes must use 5-minute increments and be >= 0");
    }

    DayLimitRule rule;
    for (const std::string& name : request.days_of_week) {
        auto day = parse_weekday(name);
        if (!day) return std::unexpected(std::move(day.error()));
        rule.days_of_week.push_back(*day);
    }
    std::ranges::sort(rule.days_of_week);
    const auto duplicates = std::ranges::unique(rule.days_of_week);
    rule.days_of_week.erase(duplicates.begin(), duplicates.end());
    if (rule.days_of_week.empty()) return policy_fault("weekday_rules must include at least one weekday");

    if (request.allowed_intervals) {
        for (const LocalTimeRangeRequest& interval : *request.allowed_intervals) {
            auto range = compile_local_time_range(interval);
            if (!range) return std::unexpected(std::move(range.error()));
            if (range->start >= range->end) {
                return policy_fault("time limit intervals must not cross midnight or have empty duration");
            }
            rule.allowed_intervals.push_back(*range);
        }
    }
    std::ranges::stable_sort(rule.allowed_intervals, {}, &LocalTimeRange::start);
    for (std::size_t i = 1; i < rule.allowed_intervals.size(); ++i) {
        if (rule.allowed_intervals[i].start < rule.allowed_intervals[i - 1].end) {
            return policy_fault("time limit intervals for a day must not overlap");
        }
    }

    rule.total_limit_seconds = *minutes_to_seconds_checked(request.total_limit_minutes);
    rule.has_allowed_intervals = !rule.allowed_intervals.empty();
    return rule;
}

CompileResult<void> validate_weekday_rule_coverage(const std::vector<DayLimitRule>& rules, std::string_view label) {
    if (rules.empty()) return policy_fault(std::string(label) + " must not be empty");
    std::set<std::int32_t> seen;
    for (const DayLimitRule& rule : rules) {
        for (const std::int32_t day : rule.days_of_week) {
            if (!seen.insert(day).second) return policy_fault(std::string(label) + " must not overlap");
        }
    }
    if (seen.size() != 7) return policy_fault(std::string(label) + " must cover all weekdays");
    return {};
}

CompileResult<std::int32_t> parse_weekday(std::string_view text) {
    const std::string name = ascii_lower(trim(text));
    for (const WeekdayName& entry : kWeekdayNames) {
        if (entry.text == name) return entry.number;
    }
    return policy_fault("weekday_rules days_of_week must contain mon..sun");
}

CompileResult<UsageAccounting> compile_usage_accounting(const std::optional<UsageAccountingRequest>& request) {
    UsageAccounting accounting;  // foreground only
    if (!request) return accounting;

    if (request->billable_components) {
        accounting.foreground_billable = false;
        for (const std::string& component : *request->billable_components) {
            const std::string_view name = trim(component);
            if (name == "foreground")
                accounting.foreground_billable = true;
            else if (name == "background")
                accounting.background_billable = true;
            else if (name == "idle")
                accounting.idle_billable = true;
            else
                return policy_fault("billable_components must only contain foreground, background, or idle");
        }
    }
    if (request->idle_pause_after_seconds && *request->idle_pause_after_seconds > 0) {
        accounting.idle_pause_after_seconds = request->idle_pause_after_seconds;
    }
    return accounting;
}

CompileResult<LocalTimeRange> compile_local_time_range(const LocalTimeRangeRequest& request) {
    const auto start = parse_hhmm(request.start);
    if (!start) return policy_fault(start.error());
    const std::string_view end_text = trim(request.end);
    if (end_text == "24:00" || end_text == "24:00:00") return LocalTimeRange{*start, kEndOfDay};
    const auto end = parse_hhmm(end_text);
    if (!end) return policy_fault(end.error());
    return LocalTimeRange{*start, *end};
}

CompileResult<std::vector<LocalTimeRange>> compile_local_time_ranges(
    const std::optional<std::vector<LocalTimeRangeRequest>>& requests) {
    std::vector<LocalTimeRange> ranges;
    if (!requests) return ranges;
    ranges.reserve(requests->size());
    for (const LocalTimeRangeRequest& request : *requests) {
        auto range = compile_local_time_range(request);
        if (!range) return std::unexpected(std::move(range.error()));
        ranges.push_back(*range);
    }
    return ranges;
}

}  // namespace norvale::policy
