#pragma once
// Turning one span of use into seconds per usage date and per kind of use, and moving an accounting
// cursor over what was written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/usage_accounting.hpp"
#include "model/usage_time_breakdown.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// The seconds of one usage date that a span adds to a usage bucket.
struct UsageBatch {
    std::string usage_date;
    UsageTimeBreakdown breakdown;

    bool operator==(const UsageBatch&) const = default;
};

// The total of the four components, in 64 bits.
std::int64_t breakdown_total(const UsageTimeBreakdown& breakdown);

// [from, to) cut at every usage-day boundary (day reset `day_reset_seconds` after local midnight,
// offset in minutes east of UTC), as batches in time order. The time counts as foreground when
// `foreground` is set and the accounting would bill foreground time at all (foreground or idle
// billable, or background not billable), else as background, so that foreground use of a target
// billed for background only still counts. From `idle_started` plus the accounting's idle pause on,
// it counts as idle; without either value there is no idle part. Empty when `from` is not earlier
// than `to`.
std::vector<UsageBatch> build_usage_batches(std::int64_t day_reset_seconds, Instant from, Instant to,
                                            std::int32_t offset_minutes, bool foreground,
                                            std::optional<Instant> idle_started, const UsageAccounting& accounting);

// [from, to) cut at every usage-day boundary, all of it locked time.
std::vector<UsageBatch> build_locked_usage_batches(std::int64_t day_reset_seconds, Instant from, Instant to,
                                                   std::int32_t offset_minutes);

// The cursor after `seconds` more were written from `from` (a negative count moves nothing), but
// never past `cap`.
Instant advance_accounted_utc(Instant from, Instant cap, std::int64_t seconds);

}  // namespace norvale::policy
