#pragma once
// How far the machine's local time is from UTC at a given instant, behind an interface so that code
// which dates things in local time can be tested in any zone.

#include <cstdint>

#include "norvale/platform/wall_clock.hpp"

namespace norvale::platform {

class LocalTimeOffset {
public:
    virtual ~LocalTimeOffset() = default;
    // Seconds that local time is ahead of UTC at `instant` (east positive), under the zone in force
    // when called, so an instant in summer gets the summer offset whenever it is asked. Safe from
    // any thread.
    virtual std::int64_t secondsFromUtcAt(WallTime instant) const = 0;
};

// The process's zone: TZ when set, else /etc/localtime, looked at again at most once a second (the C
// library's local time conversion, which knows every rule and historical offset of the zone's TZif
// data). A zone set through the C library (testing::ScopedTimeZone) is in force at once.
class SystemLocalTimeOffset final : public LocalTimeOffset {
public:
    std::int64_t secondsFromUtcAt(WallTime instant) const override;
};

}  // namespace norvale::platform
