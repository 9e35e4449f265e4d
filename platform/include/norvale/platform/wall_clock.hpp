#pragma once

#include <chrono>

namespace norvale::platform {

// A point in civil time, UTC, to the microsecond (the same type as the contracts' Timestamp).
using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

// The machine's calendar clock, behind an interface so that code which stamps or names things by
// the time of day can be tested at any instant. It may jump when the clock is set.
class WallClock {
public:
    virtual ~WallClock() = default;
    // The current time. Safe from any thread.
    virtual WallTime now() const = 0;
};

// CLOCK_REALTIME through std::chrono::system_clock.
class SystemWallClock final : public WallClock {
public:
    WallTime now() const override;
};

}  // namespace norvale::platform
