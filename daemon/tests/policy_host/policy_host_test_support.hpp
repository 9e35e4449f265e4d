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
#include "norvale/platform/testing/scoped_time_zone.hpp"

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

using platform::testing::ScopedTimeZone;

}  // namespace norvale::daemon::testing
