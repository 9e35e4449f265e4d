#pragma once
// Keeps a device from hammering the cloud service with token refreshes that keep failing: each
// failed refresh pushes the next permitted attempt further out (5 s doubling up to 300 s, times a
// random factor in [0.5, 1) so that devices failing together spread out), attempts before then are
// only counted, and the first success clears it all and reports how long the outage lasted.
//
// Time, randomness and sleep come from a RefreshBackoffEnvironment, so tests run at any instant
// with a fixed random value and sleeps that return at once. The state lives in memory only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "diagnostics/remote_sync_passed_records.hpp"

namespace norvale::daemon {

struct RefreshBackoffEnvironment {
    using Clock = std::chrono::system_clock;

    std::function<Clock::time_point()> now;
    // A number in [0, 1).
    std::function<double()> unitRandom;
    // Waits the given seconds, or less when `stop` is requested.
    std::function<void(std::chrono::duration<double>, std::stop_token)> sleep;

    // The wall clock, libcrypto's random generator and a sleep on the steady clock that ends early
    // on a stop (a negative or non-finite duration does not wait).
    static RefreshBackoffEnvironment live();
};

// A uniformly distributed number in [0, 1) from 53 random bits of libcrypto's generator.
double cryptoUnitRandom();

class RefreshBackoff {
public:
    using TimePoint = RefreshBackoffEnvironment::Clock::time_point;

    static constexpr double baseDelaySeconds = 5;
    static constexpr double maxDelaySeconds = 300;

    explicit RefreshBackoff(RefreshBackoffEnvironment environment);

    const RefreshBackoffEnvironment& environment() const { return environment_; }

    // True, and the attempt counted as suppressed, while `now` is before the not-before time.
    bool suppresses(TimePoint now);

    // One more failed refresh: the backoff moves its not-before time out and describes itself in an
    // "engaged" record.
    RefreshBackoffRecord recordFailure(const std::string& deviceId, std::optional<std::int64_t> statusCode);
    // A successful refresh resets the backoff; after failures it returns the "cleared" record.
    std::optional<RefreshBackoffRecord> recordSuccess(const std::string& deviceId);

    std::int64_t consecutiveFailures() const;
    TimePoint notBefore() const;

private:
    void resetLocked();

    const RefreshBackoffEnvironment environment_;
    mutable std::mutex mutex_;  // guards the fields below while they are read or replaced
    std::int64_t consecutiveFailures_ = 0;
    TimePoint notBefore_ = TimePoint::min();
    std::int64_t suppressedAttempts_ = 0;
    std::optional<TimePoint> firstFailureAt_;
};

}  // namespace norvale::daemon
