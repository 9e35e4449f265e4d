#include "cloud/connection/refresh_backoff.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "norvale/platform/random_bytes.hpp"
#include "norvale/platform/sleeper.hpp"

namespace norvale::daemon {

double cryptoUnitRandom() {
    std::array<unsigned char, 8> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) platform::fillRandomBytes(bytes);
    std::uint64_t bits = 0;
    for (const unsigned char b : bytes) bits = (bits << 8) | b;
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

RefreshBackoffEnvironment RefreshBackoffEnvironment::live() {
    return {
        .now = [] { return Clock::now(); },
        .unitRandom = cryptoUnitRandom,
        .sleep =
            [](std::chrono::duration<double> duration, std::stop_token stop) {
                if (!std::isfinite(duration.count()) || duration.count() <= 0) return;
                platform::SystemSleeper().sleepFor(duration, std::move(stop));
            },
    };
}

RefreshBackoff::RefreshBackoff(RefreshBackoffEnvironment environment) : environment_(std::move(environment)) {}

bool RefreshBackoff::suppresses(TimePoint now) {
    std::lock_guard lock(mutex_);
    if (now >= notBefore_) return false;
    ++suppressedAttempts_;
    return true;
}

RefreshBackoffRecord RefreshBackoff::recordFailure(const std::string& deviceId, std::optional<std::int64_t> statusCode) {
    const TimePoint now = environment_.now();
    const double random = environment_.unitRandom();
    std::lock_guard lock(mutex_);
    const std::int64_t n = consecutiveFailures_;
    consecutiveFailures_ = n + 1;
    if (!firstFailureAt_) firstFailureAt_ = now;
    const double base = std::min(baseDelaySeconds * std::ldexp(1.0, static_cast<int>(std::min<std::int64_t>(n, 16))),
                                 maxDelaySeconds);
    const double delay = base * (0.5 + 0.5 * random);
    notBefore_ = now + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(delay));
    return {.status = "engaged", .deviceId = deviceId, .consecutiveFailures = n + 1, .delaySeconds = delay,
            .statusCode = statusCode};
}

std::optional<RefreshBackoffRecord> RefreshBackoff::recordSuccess(const std::string& deviceId) {
    const TimePoint now = environment_.now();
    std::lock_guard lock(mutex_);
    if (consecutiveFailures_ < 1) {
        resetLocked();
        return std::nullopt;
    }
    RefreshBackoffRecord cleared{.status = "cleared", .deviceId = deviceId, .consecutiveFailures = consecutiveFailures_,
                                 .suppressedAttempts = suppressedAttempts_};
    if (firstFailureAt_) cleared.outageSeconds = std::chrono::duration<double>(now - *firstFailureAt_).count();
    resetLocked();
    return cleared;
}

std::int64_t RefreshBackoff::consecutiveFailures() const {
    std::lock_guard lock(mutex_);
    return consecutiveFailures_;
}

RefreshBackoff::TimePoint RefreshBackoff::notBefore() const {
    std::lock_guard lock(mutex_);
    return notBefore_;
}

void RefreshBackoff::resetLocked() {
    consecutiveFailures_ = 0;
    notBefore_ = TimePoint::min();
    suppressedAttempts_ = 0;
    firstFailureAt_.reset();
}

}  // namespace norvale::daemon
