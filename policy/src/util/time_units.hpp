#pragma once
// Minute and second arithmetic done in 64 bits, so that no policy value can overflow it.

#include <cstdint>
#include <limits>

namespace norvale::policy {

// The local offset (minutes east of UTC) in seconds, or 0 when it is not a valid offset: valid
// offsets lie between -86399 and 86399 seconds. Computed in 64 bits, so even INT32_MIN minutes is
// recognised as invalid instead of wrapping into a valid-looking value.
constexpr std::int64_t local_offset_seconds(std::int32_t offset_minutes) {
    const std::int64_t seconds = static_cast<std::int64_t>(offset_minutes) * 60;
    return seconds >= -86399 && seconds <= 86399 ? seconds : 0;
}

// `minutes` x 60 as a signed 32-bit count of seconds, held at the ends of that range.
constexpr std::int32_t minutes_to_seconds_i32(std::int64_t minutes) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    if (minutes > kMax / 60) return static_cast<std::int32_t>(kMax);
    if (minutes < kMin / 60) return static_cast<std::int32_t>(kMin);
    return static_cast<std::int32_t>(minutes * 60);
}

// A 64-bit count as a signed 32-bit one, held at the ends of that range. Sums of 32-bit counts are
// made in 64 bits and brought back through here, so none of them can wrap.
constexpr std::int32_t saturate_i32(std::int64_t value) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value > kMax ? kMax : value < kMin ? kMin : value);
}

}  // namespace norvale::policy
