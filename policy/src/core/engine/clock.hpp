#pragma once
// The engine's one view of the current time. It reads it only to stamp an exported snapshot and to
// date a request for more time that first becomes known through a parent's decision.

#include <memory>

#include "util/instant.hpp"

namespace norvale::policy {

class Clock {
public:
    virtual ~Clock() = default;
    // The current instant in UTC.
    virtual Instant now() const = 0;
};

// The system's real-time clock.
class SystemClock final : public Clock {
public:
    Instant now() const override;
};

// A shared SystemClock, for engines made through the C interface.
std::shared_ptr<const Clock> system_clock();

}  // namespace norvale::policy
