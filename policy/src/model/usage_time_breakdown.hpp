#pragma once

#include <cstdint>

#include "doc/record.hpp"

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

}  // namespace norvale::policy
