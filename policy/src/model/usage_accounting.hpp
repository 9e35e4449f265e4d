#pragma once

#include <cstdint>
#include <optional>

namespace norvale::policy {

// Which parts of activity count against a quota.
struct UsageAccounting {
    bool foreground_billable = true;
    bool background_billable = false;
    bool idle_billable = false;
    std::optional<std::int32_t> idle_pause_after_seconds;  // only ever positive

    bool operator==(const UsageAccounting&) const = default;
};

}  // namespace norvale::policy
