#pragma once
// Instants of a device session as the stored credential keeps them (seconds, with fraction, since
// 2001-01-01T00:00:00Z) and back, and the expiry of a lifetime the service states in seconds.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

namespace norvale::daemon::CredentialTimes {

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr std::chrono::sys_seconds referenceDate{std::chrono::seconds(978307200)};
// Far beyond any lifetime a service issues, and well inside what the clock can hold.
inline constexpr double longestSeconds = 100.0 * 366 * 24 * 3600;

inline double toStored(TimePoint instant) {
    return std::chrono::duration<double>(instant - referenceDate).count();
}

// A stored time that is not finite, or beyond a century from 2001, is held at that bound.
inline TimePoint fromStored(double seconds) {
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, -longestSeconds, longestSeconds)
                                                  : (seconds > 0 ? longestSeconds : -longestSeconds);
    return referenceDate + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(bounded));
}

// `now` plus the stated lifetime, at least one second; none without one.
inline std::optional<TimePoint> expiryAfter(TimePoint now, std::optional<std::int64_t> lifetimeSeconds) {
    if (!lifetimeSeconds) return std::nullopt;
    const std::int64_t seconds = std::clamp<std::int64_t>(*lifetimeSeconds, 1, static_cast<std::int64_t>(longestSeconds));
    return now + std::chrono::seconds(seconds);
}

}  // namespace norvale::daemon::CredentialTimes
