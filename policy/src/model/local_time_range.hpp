#pragma once

#include <cstdint>

namespace norvale::policy {

// A span of the local day in seconds after midnight; `end` may be 86400 ("24:00"). Ranges taken
// from a rule are kept as written, so `start` may lie after `end` (a range past midnight).
struct LocalTimeRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const LocalTimeRange&) const = default;
};

}  // namespace norvale::policy
