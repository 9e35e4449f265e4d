#pragma once
// Compiling time limits: explicit time-limit policies with their weekday rules and windows, the
// weekday names, the coverage of a week, and which kinds of use count against a limit. Every
// failure is "invalid_policy_payload" with the system's own message.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/policy/compile_result.hpp"
#include "model/local_time_range.hpp"
#include "model/rule_requests.hpp"
#include "model/time_limit_policy.hpp"
#include "model/time_limit_requests.hpp"
#include "model/usage_accounting.hpp"

namespace norvale::policy {

// One explicit time limit: its kind (trimmed, ASCII lower-cased, one of "app", "group", "device",
// "global", "web"), its trimmed tracking key, its accounting, its day rules (which must name every
// weekday exactly once) and its display name (defaulted from the key when none was sent).
CompileResult<TimeLimitPolicy> compile_compiled_time_limit_policy(const CompiledTimeLimitPolicyRequest& request);

// One weekday rule: a non-negative 5-minute total, at least one weekday, and windows that neither
// cross midnight nor overlap (they come back sorted by start).
CompileResult<DayLimitRule> compile_compiled_day_rule(const CompiledDayRuleRequest& request);

// Succeeds when `rules` is not empty and names each of the seven weekdays exactly once; otherwise
// fails with `label` followed by " must not be empty", " must not overlap" or
// " must cover all weekdays", checked in that order.
CompileResult<void> validate_weekday_rule_coverage(const std::vector<DayLimitRule>& rules, std::string_view label);

// The weekday number (1 Monday to 7 Sunday) of a trimmed, ASCII case-insensitive name such as
// "mon", "tues" or "Thursday".
CompileResult<std::int32_t> parse_weekday(std::string_view text);

// Which kinds of use are billed: foreground only when the request or its component list is none;
// otherwise exactly the listed "foreground", "background" and "idle" (each trimmed). A positive idle
// pause is kept.
CompileResult<UsageAccounting> compile_usage_accounting(const std::optional<UsageAccountingRequest>& request);

// A window of local time: the start as parse_hhmm reads it, the end likewise except that a trimmed
// "24:00" or "24:00:00" ends the day (86400). The pair itself is not checked here.
CompileResult<LocalTimeRange> compile_local_time_range(const LocalTimeRangeRequest& request);

// A rule's list of windows in order, each read as above, stopping at the first that fails; none
// gives an empty list.
CompileResult<std::vector<LocalTimeRange>> compile_local_time_ranges(
    const std::optional<std::vector<LocalTimeRangeRequest>>& requests);

}  // namespace norvale::policy
