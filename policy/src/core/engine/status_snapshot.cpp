#include "core/engine/status_snapshot.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/policy/limit_arithmetic.hpp"
#include "core/policy/rule_state.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "util/keys.hpp"
#include "util/time_units.hpp"
#include "util/usage_date.hpp"

namespace norvale::policy {
namespace {

// What the query fixes for every target.
struct QueryMoment {
    std::string_view subject;
    Instant now;
    std::int32_t offset_minutes = 0;
    std::string usage_date;
    const std::vector<DailyOverride>* overrides = nullptr;
    bool include_runtime_ids = false;
};

std::int32_t add_i32(std::int32_t a, std::int32_t b) { return saturate_i32(static_cast<std::int64_t>(a) + b); }

UsageTimeBreakdown add(const UsageTimeBreakdown& a, const UsageTimeBreakdown& b) {
    return {add_i32(a.foreground_seconds, b.foreground_seconds), add_i32(a.background_seconds, b.background_seconds),
            add_i32(a.idle_seconds, b.idle_seconds), add_i32(a.locked_seconds, b.locked_seconds)};
}

// Seconds still running are shown under the one component the limit bills alone, and under
// foreground whenever it bills several or none.
UsageTimeBreakdown attribute_live(std::int32_t live, const UsageAccounting& accounting) {
    const bool fg = accounting.foreground_billable;
    const bool bg = accounting.background_billable;
    const bool idle = accounting.idle_billable;
    if (!fg && bg && !idle) return {0, live, 0, 0};
    if (!fg && !bg && idle) return {0, 0, live, 0};
    return {live, 0, 0, 0};
}

struct StateAndReason {
    std::string_view state;
    std::string_view reason_code;
};

// The first condition that holds decides: a parent's block, a closed window, a temporary unlock,
// a used-up limit that the engine has recorded as blocked, then whether anything runs.
StateAndReason state_and_reason(bool override_block, std::optional<std::int32_t> window, bool unlocked,
                                std::int32_t remaining, bool blocked, bool running, const TimeLimitPolicy& limit) {
    if (override_block) return {"blocked_override", "blocked_policy_override"};
    if (window && *window < 1) return {"blocked_schedule", "blocked_schedule_window"};
    if (unlocked) return {"temporary_unlock", "temporary_unlock_active"};
    if (remaining < 1 && blocked) return {"blocked", exhaustion_reason_code(limit)};
    if (running) return {"active", "allowed_tracking_started"};
    return {"idle", "allowed_tracking_started"};
}

StatusTarget build_target(const PolicyCore& core, const QueryMoment& q, const TimeLimitPolicy& limit) {
    const RuntimeState& runtime = core.runtime();
    const std::int32_t daily_limit =
        effective_daily_limit_seconds(limit, *q.overrides, q.usage_date, q.now, q.offset_minutes);
    const std::string key = build_state_key(q.subject, limit.tracking_key, q.usage_date);

    UsageTimeBreakdown persisted;
    if (const auto bucket = runtime.usage_buckets.find(key); bucket != runtime.usage_buckets.end()) {
        persisted = bucket->second;
    }
    const auto recorded = runtime.billable_seconds.find(key);
    const std::int32_t consumed = recorded != runtime.billable_seconds.end()
                                      ? recorded->second
                                      : billable_seconds(persisted, limit.usage_accounting);
    const std::int32_t live =
        core.live_seconds_for_tracking(q.subject, limit.tracking_key, q.now, q.offset_minutes, q.usage_date);
    const std::optional<std::int32_t> window = remaining_seconds_until_effective_allowed_window_end(
        limit, q.now, q.offset_minutes, *q.overrides, q.usage_date);

    // Remote usage is left out here: the status shows what this device counted.
    std::int32_t remaining = saturate_i32(static_cast<std::int64_t>(daily_limit) - live - consumed);
    if (window && *window < remaining) remaining = *window;

    const PolicyRule* rule = get_policy_by_tracking_key(core.policy(), q.subject, limit.tracking_key);
    const bool unlocked = rule != nullptr && is_temporarily_unlocked(*rule, q.now, *q.overrides, q.usage_date);
    const bool override_block = rule != nullptr && active_block(*rule, *q.overrides, q.usage_date).has_value();
    std::vector<std::int32_t> ids = core.active_runtime_ids_for_tracking(q.subject, limit.tracking_key);
    const StateAndReason decided =
        state_and_reason(override_block, window, unlocked, remaining,
                         core.is_blocked(q.subject, limit.tracking_key, q.usage_date), !ids.empty(), limit);

    StatusTarget target;
    target.target_kind = std::string(status_target_kind(limit));
    target.tracking_key = limit.tracking_key;
    target.display_name = limit.display_name;
    target.state = std::string(decided.state);
    target.reason_code = std::string(decided.reason_code);
    target.daily_limit_seconds = daily_limit;
    target.remaining_seconds = std::clamp(remaining, 0, daily_limit);
    target.usage.persisted = persisted;
    target.usage.live = attribute_live(live, limit.usage_accounting);
    target.usage.total = add(persisted, target.usage.live);
    target.usage.billable_seconds = billable_seconds(target.usage.total, limit.usage_accounting);
    target.active_runtime_count = saturate_i32(static_cast<std::int64_t>(ids.size()));
    if (q.include_runtime_ids) target.active_runtime_ids = std::move(ids);
    if (rule != nullptr && rule->temporary_unlock_until) {
        target.temporary_unlock_until = format_utc(*rule->temporary_unlock_until);
    }
    return target;
}

StatusTimeExtensionRequest status_request(const TimeExtensionRequestState& request) {
    StatusTimeExtensionRequest out;
    fill_request_form(request, out);
    return out;
}

// Every request of the subject, whatever its status or day: newest first, then by request id.
std::vector<StatusTimeExtensionRequest> requests_of(const RuntimeState& runtime, std::string_view subject) {
    std::vector<const TimeExtensionRequestState*> found;
    for (const auto& [key, request] : runtime.time_extension_requests) {
        if (request.subject_platform_id == subject) found.push_back(&request);
    }
    std::sort(found.begin(), found.end(), [](const TimeExtensionRequestState* a, const TimeExtensionRequestState* b) {
        if (a->requested_at != b->requested_at) return b->requested_at < a->requested_at;
        return a->request_id < b->request_id;
    });
    std::vector<StatusTimeExtensionRequest> out;
    out.reserve(found.size());
    for (const TimeExtensionRequestState* request : found) out.push_back(status_request(*request));
    return out;
}

}  // namespace

StatusSnapshot build_status_snapshot(const PolicyCore& core, const CheckedStatusQuery& query) {
    const StatusQueryRequest& request = query.request;
    QueryMoment moment;
    moment.subject = request.subject_platform_id;
    moment.now = query.occurred_at;
    moment.offset_minutes = request.local_offset_minutes;
    moment.usage_date =
        get_usage_date(query.occurred_at, request.local_offset_minutes, core.config().day_reset_seconds);
    moment.overrides = &core.overrides_for_user(request.subject_platform_id);
    moment.include_runtime_ids = request.include_runtime_ids.value_or(false);

    StatusSnapshot snapshot;
    snapshot.generated_at_utc = format_utc(query.occurred_at);
    snapshot.subject_platform_id = request.subject_platform_id;
    snapshot.policy_revision = core.policy().policy_revision;
    // The limits come sorted by lower-cased display name, then lower-cased tracking key, which is
    // the order of the targets.
    const std::vector<const TimeLimitPolicy*>& limits =
        get_effective_time_limit_policies_for_user(core.policy(), request.subject_platform_id);
    snapshot.targets.reserve(limits.size());
    for (const TimeLimitPolicy* limit : limits) snapshot.targets.push_back(build_target(core, moment, *limit));
    snapshot.time_extension_requests = requests_of(core.runtime(), request.subject_platform_id);
    return snapshot;
}

}  // namespace norvale::policy
