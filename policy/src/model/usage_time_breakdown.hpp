#pragma once

#include <cstdint>

#include "doc/record.hpp"
#include "model/usage_accounting.hpp"
#include "util/time_units.hpp"

namespace norvale::policy {

// Seconds of use of one target, by the state it was in. Snapshots and status answers carry it.
struct UsageTimeBreakdown {
    std::int32_t foreground_seconds = 0;
    std::int32_t background_seconds = 0;
    std::int32_t idle_seconds = 0;    // while the user was idle
    std::int32_t locked_seconds = 0;  // while the session was locked; 0 when absent

    static constexpr auto describe() {
        using R = UsageTimeBreakdown;
        return doc::record<R>("UsageTimeBreakdown", doc::required("foreground_seconds", &R::foreground_seconds),
                              doc::required("background_seconds", &R::background_seconds),
                              doc::required("idle_seconds", &R::idle_seconds),
                              doc::defaulted("locked_seconds", &R::locked_seconds));
    }
    bool operator==(const UsageTimeBreakdown&) const = default;
};

// The seconds of `usage` that count against a limit with `accounting`: the components it bills, summed
// in 64 bits and held at the ends of the 32-bit range. Locked seconds are never billed.
constexpr std::int32_t billable_seconds(const UsageTimeBreakdown& usage, const UsageAccounting& accounting) {
    std::int64_t sum = 0;
    if (accounting.foreground_billable) sum += usage.foreground_seconds;
    if (accounting.background_billable) sum += usage.background_seconds;
    if (accounting.idle_billable) sum += usage.idle_seconds;
    return saturate_i32(sum);
}

}  // namespace norvale::policy
