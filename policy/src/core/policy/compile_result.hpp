#pragma once
// What every compile step returns: its compiled value, or the first fault found as an
// "invalid_policy_payload" error carrying the system's own message.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace norvale::policy {

template <class T>
using CompileResult = std::expected<T, Error>;

// The failure of a compile step: code "invalid_policy_payload", `message`, not retryable.
inline std::unexpected<Error> policy_fault(std::string message) {
    return std::unexpected(Error::make(error_code::invalid_policy_payload, std::move(message)));
}

// `minutes` x 60, computed in 64 bits, when the seconds fit the signed 32-bit fields of the compiled
// policy; none when they do not, so that a huge limit is refused instead of wrapping.
constexpr std::optional<std::int32_t> minutes_to_seconds_checked(std::int64_t minutes) {
    if (minutes > std::numeric_limits<std::int32_t>::max() / 60 ||
        minutes < std::numeric_limits<std::int32_t>::min() / 60) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(minutes * 60);
}

// True when `minutes` is a positive multiple of 5 whose seconds fit a signed 32-bit field: what every
// positive daily limit of a policy must be.
constexpr bool is_positive_five_minute_step(std::int64_t minutes) {
    return minutes >= 1 && minutes % 5 == 0 && minutes_to_seconds_checked(minutes).has_value();
}

// The same, with 0 allowed.
constexpr bool is_non_negative_five_minute_step(std::int64_t minutes) {
    return minutes == 0 || is_positive_five_minute_step(minutes);
}

}  // namespace norvale::policy
