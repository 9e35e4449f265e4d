#pragma once
// Detects a hung monitoring loop. The tick loop beats the watchdog before every sleep; a timer on a
// thread of the watchdog's own checks, every check interval, how long ago the last beat was, and
// when the gap reaches the stall limit it calls the stall handler, once in the watchdog's life.
// The watchdog writes nothing itself and calls none of the daemon's components: everything a stall
// leaves behind is the handler's doing.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "norvale/platform/sleeper.hpp"

namespace norvale::daemon {

class MonitorWatchdog {
public:
    // The name of the thread that runs the checks and therefore the stall handler.
    static constexpr std::string_view queueLabel = "com.norvale.vantor.mr.watchdog";

    // Seconds on a line that never goes back, callable from any thread.
    using Clock = std::function<double()>;
    // Receives the stall in whole seconds (the gap truncated toward zero); may block.
    using StallHandler = std::function<void(std::int64_t stallSeconds)>;

    // The last beat is `now()` at construction, so the time until the first beat counts toward the
    // first stall. Checks nothing until start(). The timer waits through `sleeper`, which must
    // outlive the watchdog.
    MonitorWatchdog(double stallLimitSeconds, double checkIntervalSeconds, Clock now, StallHandler onStall,
                    platform::Sleeper& sleeper);
    // Stops the timer and waits for a check under way.
    ~MonitorWatchdog();

    MonitorWatchdog(const MonitorWatchdog&) = delete;
    MonitorWatchdog& operator=(const MonitorWatchdog&) = delete;

    double stallLimitSeconds() const { return stallLimit_; }
    double checkIntervalSeconds() const { return checkInterval_; }

    // Starts the timer: the first check one check interval from now, then one every interval. A
    // second start while the timer runs does nothing.
    void start();

    // Records a beat now. Cheap; never waits for a check.
    void beat();

    // One check: true when it called the stall handler, which happens when no beat came for the stall
    // limit or longer (inclusive) and the handler was never called before. The handler runs on the
    // calling thread, without the watchdog's lock.
    bool check();

    // Takes the timer out and stops it, waiting for a check under way (unless called from the
    // handler itself); afterwards no check starts. Without a timer, does nothing.
    void stop();

private:
    void runTimer(std::stop_token stop);

    const double stallLimit_;
    const double checkInterval_;
    const Clock now_;
    const StallHandler onStall_;
    platform::Sleeper& sleeper_;

    std::mutex lock_;  // guards lastBeat_, fired_ and timer_
    double lastBeat_;
    bool fired_ = false;
    std::unique_ptr<std::jthread> timer_;
};

}  // namespace norvale::daemon
