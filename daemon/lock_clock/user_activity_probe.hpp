#pragma once
// What the person at the machine is doing: the process in front and how long input has been idle.

#include <cstdint>
#include <optional>

namespace norvale::daemon {

class UserActivityProbe {
public:
    virtual ~UserActivityProbe() = default;
    // The process in front; none when it cannot be told (no foreground subject for this period).
    virtual std::optional<std::int64_t> foregroundProcessId() const = 0;
    // Seconds since the last keyboard or pointer input; none when unknown (no idle evaluation).
    virtual std::optional<double> idleDuration() const = 0;
};

}  // namespace norvale::daemon
