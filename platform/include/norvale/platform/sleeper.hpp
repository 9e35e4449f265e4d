#pragma once

#include <chrono>
#include <stop_token>

namespace norvale::platform {

// Waits for a while on behalf of a background task; the wait ends early when its stop token is
// triggered, so an owner can always stop a sleeping task at once.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Waits `duration` or until `stop` is requested. Returns true when the whole duration passed,
    // false when the stop request ended the wait (also when it was already requested).
    virtual bool sleepFor(std::chrono::duration<double> duration, std::stop_token stop) = 0;
};

// Waits on the steady clock, in steps of at most `longestStep` (a year unless given, never more), so
// that no deadline can overflow the clock however long the wait.
class SystemSleeper final : public Sleeper {
public:
    explicit SystemSleeper(std::chrono::duration<double> longestStep = std::chrono::hours(24 * 365));

    bool sleepFor(std::chrono::duration<double> duration, std::stop_token stop) override;

private:
    std::chrono::duration<double> longestStep_;
};

}  // namespace norvale::platform
