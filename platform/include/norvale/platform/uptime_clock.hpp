#pragma once

namespace norvale::platform {

// A clock of the time the machine has been awake since boot, in seconds. It never goes back and
// does not move while the machine sleeps, so differences of its readings are durations of activity.
class UptimeClock {
public:
    virtual ~UptimeClock() = default;
    // Seconds awake since boot.
    virtual double uptimeSeconds() const = 0;
};

// The machine's own uptime (CLOCK_MONOTONIC, which stops during suspend).
class SystemUptimeClock final : public UptimeClock {
public:
    double uptimeSeconds() const override;
};

}  // namespace norvale::platform
