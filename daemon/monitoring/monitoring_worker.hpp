#pragma once
// The daemon's main loop. One tick loop on a thread of its own calls the orchestrator's periodic
// operations on one schedule and beats the stall watchdog before every sleep: the loop wakes at
// the smallest period and runs each step that is due. The worker owns no policy state, takes no
// decision and writes nothing of its own; every effect of a tick comes from the operations it calls.
//
// A step that throws is logged and the loop goes on: it runs again when it is next due.
//
// Until the orchestrator is built the loop runs without one: it keeps its schedule and beats the
// watchdog, so that a loop that stops is still noticed.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "monitoring/monitor_orchestrating.hpp"
#include "monitoring/monitor_watchdog.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "settings/host_execution_options.hpp"
#include "settings/monitoring_options.hpp"

namespace norvale::daemon {

class MonitoringWorker {
public:
    // Collaborators; each must outlive the worker.
    struct Dependencies {
        MonitorOrchestrating* orchestrator = nullptr;  // absent: no step runs, the schedule is still kept
        MonitoringOptions options{};
        HostExecutionOptions execution{};              // only runOnce is read
        MonitorWatchdog* watchdog = nullptr;           // absent: nothing is beaten
        const platform::WallClock* clock = nullptr;    // the current time; required
        platform::Sleeper* sleeper = nullptr;          // the sleep between passes; required
        platform::LogSink* logSink = nullptr;          // where failed steps are logged; null: the default
    };

    // The loop's periods in seconds, each at least 1, computed once when the loop begins.
    struct Schedule {
        double sweep = 300;
        double quota = 5;
        double flush = 30;
        std::optional<double> probe{};  // only while the user-activity probe is on
        double tick = 2;                // the smallest of the periods above
        double idleThreshold = 300;

        bool operator==(const Schedule&) const = default;

        static Schedule from(const MonitoringOptions& options);
    };

    explicit MonitoringWorker(Dependencies dependencies);
    // Stops the loop and waits for it.
    ~MonitoringWorker();

    MonitoringWorker(const MonitoringWorker&) = delete;
    MonitoringWorker& operator=(const MonitoringWorker&) = delete;

    // Starts the tick loop and returns at once. The first pass runs without a sleep before it; with
    // runOnce it is the only pass. A second start while the loop runs does nothing.
    void start();

    // Ends the tick loop (a pass under way, or one woken from its sleep, finishes first) and waits
    // for it, then flushes usage a last time. Safe from any thread; a second stop waits for the
    // loop's end too, then only flushes. No lock of the worker is held while the orchestrator runs.
    void stop();

private:
    void runTickLoop(std::stop_token stop);
    contracts::Timestamp now() const;
    // Runs one step of the orchestrator; a failure is logged under `name` and goes no further.
    void step(const char* name, const std::function<void()>& operation) const;

    const Dependencies dependencies_;
    const platform::Logger logger_;
    std::mutex mutex_;  // guards runTask_ and joining_
    std::condition_variable joined_;
    bool joining_ = false;  // a stop is waiting for the loop to end
    std::unique_ptr<std::jthread> runTask_;
};

}  // namespace norvale::daemon
