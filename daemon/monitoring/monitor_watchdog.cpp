#include "monitoring/monitor_watchdog.hpp"

#include <cmath>
#include <limits>

#include "norvale/platform/signals.hpp"

namespace norvale::daemon {

MonitorWatchdog::MonitorWatchdog(double stallLimitSeconds, double checkIntervalSeconds, Clock now,
                                 StallHandler onStall, platform::Sleeper& sleeper)
    : stallLimit_(stallLimitSeconds),
      checkInterval_(checkIntervalSeconds),
      now_(std::move(now)),
      onStall_(std::move(onStall)),
      sleeper_(sleeper),
      lastBeat_(now_()) {}

MonitorWatchdog::~MonitorWatchdog() { stop(); }

void MonitorWatchdog::start() {
    std::lock_guard lock(lock_);
    if (timer_) return;
    timer_ = std::make_unique<std::jthread>([this](std::stop_token stop) {
        const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
        runTimer(stop);
    });
}

void MonitorWatchdog::beat() {
    const double at = now_();
    std::lock_guard lock(lock_);
    lastBeat_ = at;
}

bool MonitorWatchdog::check() {
    std::int64_t stall = 0;
    {
        std::lock_guard lock(lock_);
        const double gap = now_() - lastBeat_;
        if (fired_ || !(gap >= stallLimit_)) return false;
        fired_ = true;
        // A gap beyond the 64-bit range is reported as the largest stall there is.
        stall = gap < static_cast<double>(std::numeric_limits<std::int64_t>::max())
                    ? static_cast<std::int64_t>(std::trunc(gap))
                    : std::numeric_limits<std::int64_t>::max();
    }
    onStall_(stall);
    return true;
}

void MonitorWatchdog::stop() {
    std::unique_ptr<std::jthread> timer;
    {
        std::lock_guard lock(lock_);
        timer = std::move(timer_);
    }
    if (!timer) return;
    timer->request_stop();
    // The handler may stop the watchdog from its own check; that thread cannot wait for itself.
    if (timer->get_id() == std::this_thread::get_id()) timer->detach();
}

void MonitorWatchdog::runTimer(std::stop_token stop) {
    const std::chrono::duration<double> interval(checkInterval_);
    while (sleeper_.sleepFor(interval, stop)) {
        if (stop.stop_requested()) return;
        check();
    }
}

}  // namespace norvale::daemon
