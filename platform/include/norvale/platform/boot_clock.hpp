#pragma once

#include <cstdint>

namespace norvale::platform {

// A clock of the time since boot that keeps counting while the machine is suspended, in whole
// milliseconds. It never goes back and setting the calendar clock does not move it, so durations
// measured with it include time asleep (unlike UptimeClock).
class BootClock {
public:
    virtual ~BootClock() = default;
    // Milliseconds since boot, suspend included. Safe from any thread.
    virtual std::int64_t millisecondsSinceBoot() const = 0;
};

// The machine's own CLOCK_BOOTTIME.
class SystemBootClock final : public BootClock {
public:
    std::int64_t millisecondsSinceBoot() const override;
};

}  // namespace norvale::platform
