#pragma once
// Test support for the policy core host: a settable local offset, a predictable UUID source and a
// process-wide TZ that a test sets and puts back.

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "norvale/platform/local_time_offset.hpp"

namespace norvale::daemon::testing {

class FakeLocalTimeOffset final : public platform::LocalTimeOffset {
public:
    explicit FakeLocalTimeOffset(std::int64_t seconds = 0) : seconds_(seconds) {}

    std::int64_t secondsFromUtcAt(platform::WallTime instant) const override {
        std::lock_guard lock(mutex_);
        asked_.push_back(instant);
        return seconds_;
    }
    std::vector<platform::WallTime> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::int64_t seconds_;
    mutable std::vector<platform::WallTime> asked_;
};

// "00000000-0000-4000-8000-00000000000N" for the N-th call, upper-case to show the host lowers it.
class CountingUuids {
public:
    std::string operator()() {
        std::lock_guard lock(mutex_);
        const std::string n = std::to_string(++count_);
        return "ABCDEF00-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
    }

private:
    std::mutex mutex_;
    int count_ = 0;
};

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (previous_) ::setenv("TZ", previous_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace norvale::daemon::testing
