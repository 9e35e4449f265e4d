#pragma once
// The device lock's counting and instant arithmetic, bounded so that no count or setting, however
// large, overflows a counter or moves an instant out of range.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon::DeviceLockArithmetic {

// A grace longer than a century is as good as endless; the bound keeps the instants in range.
inline constexpr std::int64_t longestGraceSeconds = std::int64_t{100} * 366 * 24 * 3600;

// `value` + 1, staying at the largest value instead of wrapping.
inline std::int64_t saturatingIncrement(std::int64_t value) {
    return value == std::numeric_limits<std::int64_t>::max() ? value : value + 1;
}

// `seconds` (0 to a century) after `at`.
inline contracts::Timestamp secondsAfter(contracts::Timestamp at, std::int64_t seconds) {
    return at + std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, longestGraceSeconds));
}

}  // namespace norvale::daemon::DeviceLockArithmetic
