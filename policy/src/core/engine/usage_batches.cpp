#include "core/engine/usage_batches.hpp"

#include <algorithm>

#include "util/usage_date.hpp"

namespace norvale::policy {
namespace {

using Component = std::int32_t UsageTimeBreakdown::*;

// One batch per usage date of [from, to), each holding its seconds in `component` only.
void append_batches(std::vector<UsageBatch>& out, std::int64_t day_reset_seconds, Instant from, Instant to,
                    std::int32_t offset_minutes, Component component) {
    for (UsageDaySeconds& part : split_duration_by_usage_days(from, to, offset_minutes, day_reset_seconds)) {
        UsageBatch batch{std::move(part.usage_date), {}};
        batch.breakdown.*component = std::max(part.seconds, 0);
        out.push_back(std::move(batch));
    }
}

}  // namespace

std::int64_t breakdown_total(const UsageTimeBreakdown& breakdown) {
    return static_cast<std::int64_t>(breakdown.foreground_seconds) + breakdown.background_seconds +
           breakdown.idle_seconds + breakdown.locked_seconds;
}

std::vector<UsageBatch> build_usage_batches(std::int64_t day_reset_seconds, Instant from, Instant to,
                                            std::int32_t offset_minutes, bool foreground,
                                            std::optional<Instant> idle_started, const UsageAccounting& accounting) {
    std::vector<UsageBatch> batches;
    if (!(from < to)) return batches;

    const bool counts_as_foreground =
        foreground && (accounting.foreground_billable || accounting.idle_billable || !accounting.background_billable);
    const Component active =
        counts_as_foreground ? &UsageTimeBreakdown::foreground_seconds : &UsageTimeBreakdown::background_seconds;

    if (idle_started && accounting.idle_pause_after_seconds) {
        const Instant idle_point = add_seconds(*idle_started, *accounting.idle_pause_after_seconds);
        if (!(from < idle_point)) {
            append_batches(batches, day_reset_seconds, from, to, offset_minutes, &UsageTimeBreakdown::idle_seconds);
            return batches;
        }
        if (idle_point < to) {
            append_batches(batches, day_reset_seconds, from, idle_point, offset_minutes, active);
            append_batches(batches, day_reset_seconds, idle_point, to, offset_minutes,
                           &UsageTimeBreakdown::idle_seconds);
            return batches;
        }
    }
    append_batches(batches, day_reset_seconds, from, to, offset_minutes, active);
    return batches;
}

std::vector<UsageBatch> build_locked_usage_batches(std::int64_t day_reset_seconds, Instant from, Instant to,
                                                   std::int32_t offset_minutes) {
    std::vector<UsageBatch> batches;
    append_batches(batches, day_reset_seconds, from, to, offset_minutes, &UsageTimeBreakdown::locked_seconds);
    return batches;
}

Instant advance_accounted_utc(Instant from, Instant cap, std::int64_t seconds) {
    const Instant moved = add_seconds(from, std::max<std::int64_t>(seconds, 0));
    return cap < moved ? cap : moved;
}

}  // namespace norvale::policy
