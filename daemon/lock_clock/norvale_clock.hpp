#pragma once
// The raw time source of the trusted clock: the calendar clock, which anyone with the rights can
// set, and a monotonic clock that nobody can, which keeps counting while the machine sleeps.

#include <cstdint>

#include "cloud/connection/server_time_source.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class NorvaleClock : public MonotonicMillisecondsSource {
public:
    // The calendar clock now. Safe from any thread.
    virtual contracts::Timestamp utcNow() const = 0;
};

// The machine's clocks: the system's calendar clock, and milliseconds since boot with suspend
// counted. The server-time observer must stamp with this same clock so that the trusted clock can
// age its observations.
class SystemNorvaleClock final : public NorvaleClock {
public:
    contracts::Timestamp utcNow() const override;
    std::int64_t monotonicMilliseconds() const override;
};

}  // namespace norvale::daemon
