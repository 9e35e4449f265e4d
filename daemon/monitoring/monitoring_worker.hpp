#pragma once
// The daemon's main loop. The worker does two things:
//   - it forwards every process start and stop that the lifecycle watcher reports to the
//     orchestrator, one at a time in the order they came, each stamped with the current time (two
//     threads, one per stream; starts and stops are not ordered against each other);
//   - one tick loop on a thread of its own samples the trusted clock before every pass, calls the
//     orchestrator's periodic operations on one schedule and beats the stall watchdog before every
//     sleep: the loop wakes at the smallest period and runs each step that is due; after each sweep
//     it has the process records kept for the next start (when given the step). It also wakes
//     when a watched child's program runs out of time (the orchestrator's nextLimitRunOut), also one
//     started while the loop sleeps, and then checks the open sessions at once.
// The worker owns no policy state, takes no decision and writes nothing of its own; every effect of
// a tick comes from the operations it calls.
//
// The current time is the trusted clock's when there is one, else the wall clock's.
//
// A step that throws is logged and the loop goes on: it runs again when it is next due.
//
// Without an orchestrator (a host that does not build one) the loop keeps its schedule and beats
// the watchdog, so that a loop that stops is still noticed, and the events are dropped.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "lock_clock/trusted_clock.hpp"
#include "monitoring/monitor_orchestrating.hpp"
#include "monitoring/monitor_watchdog.hpp"
#include "watching/process_lifecycle_watcher.hpp"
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
        MonitorOrchestrating* orchestrator = nullptr;         // absent: no step runs, the schedule is still kept
        ProcessLifecycleWatcher* lifecycleWatcher = nullptr;  // absent: no event is forwarded
        MonitoringOptions options{};
        HostExecutionOptions execution{};                     // only runOnce is read
        TrustedClock* trustedClock = nullptr;                 // absent: the wall clock, never sampled
        MonitorWatchdog* watchdog = nullptr;                  // absent: nothing is beaten
        const platform::WallClock* clock = nullptr;           // the wall clock; required
        platform::Sleeper* sleeper = nullptr;                 // the sleep between passes; required
        platform::LogSink* logSink = nullptr;                 // where failed steps are logged; null: the default
        // Run after each sweep, off the forwarding threads: keeps what each process runs for the next
        // start when it changed (MonitoringComponents::keepChangedProcessRecords). Empty: nothing.
        std::function<void()> keepProcessRecords{};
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

    // Starts the lifecycle watcher (it notes the processes running now, which are never reported
    // as started), then the two forwarding threads and the tick loop, and returns. The first pass
    // runs without a sleep before it; with runOnce it is the only pass, while the forwarding goes
    // on until stop(). A second start while the worker runs does nothing.
    void start();

    // Ends the forwarding and the tick loop (a pass under way, or one woken from its sleep,
    // finishes first; so does an event being handled) and waits for them; then stops the
    // lifecycle watcher, samples the trusted clock with its mark saved, and flushes usage a last
    // time at the current time. Safe from any thread; a second stop waits for the threads' end
    // too, then does the rest again. No lock of the worker is held while another component runs.
    void stop();

private:
    // The threads of one start: the tick loop and the two forwarding threads.
    struct RunTask {
        std::jthread tickLoop;
        std::jthread startForwarding;
        std::jthread stopForwarding;
    };

    void runTickLoop(std::stop_token stop);
    void forwardStarts(std::stop_token stop);
    void forwardStops(std::stop_token stop);
    // Sleeps one tick, or less when a program runs out of time sooner; a start forwarded meanwhile
    // that runs out sooner still shortens the sleep again. Gives the run-out the sleep ended for,
    // none when it ended with the tick or the stop.
    std::optional<contracts::Timestamp> sleepUntilTickOrRunOut(double tickSeconds, std::stop_token stop);
    std::optional<contracts::Timestamp> nextRunOut() const;
    // Ends the tick loop's sleep early when the next run-out now comes before its planned end.
    void wakeTickForRunOut();
    void sampleTrustedClock(bool forcePersist) const;
    void keepProcessRecords() const;
    contracts::Timestamp now() const;
    // Runs one step of the orchestrator; a failure is logged under `name` and goes no further.
    void step(const char* name, const std::function<void()>& operation) const;

    const Dependencies dependencies_;
    const platform::Logger logger_;
    std::mutex startMutex_;  // one start at a time; never taken by stop()
    std::mutex mutex_;       // guards runTask_, joining_, tickWake_ and tickWakeAt_
    std::condition_variable joined_;
    bool joining_ = false;  // a stop is waiting for the threads to end
    std::unique_ptr<RunTask> runTask_;
    std::optional<std::stop_source> tickWake_;  // ends the tick loop's current sleep early
    contracts::Timestamp tickWakeAt_{};         // when that sleep ends by itself
};

}  // namespace norvale::daemon
