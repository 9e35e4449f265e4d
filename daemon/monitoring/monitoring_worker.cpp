#include "monitoring/monitoring_worker.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "diagnostics/log_categories.hpp"

#include "settings/monitoring_bounds.hpp"
#include "norvale/platform/signals.hpp"

namespace norvale::daemon {

MonitoringWorker::Schedule MonitoringWorker::Schedule::from(const MonitoringOptions& options) {
    namespace bounds = MonitoringBounds;
    Schedule schedule;
    schedule.sweep = static_cast<double>(bounds::sweepIntervalSeconds(options));
    schedule.quota = static_cast<double>(bounds::liveQuotaCheckIntervalSeconds(options));
    schedule.flush = static_cast<double>(bounds::usageFlushIntervalSeconds(options));
    if (options.enableUserActivityProbe) {
        schedule.probe = static_cast<double>(bounds::userActivityProbeIntervalSeconds(options));
    }
    schedule.tick = static_cast<double>(bounds::tickLengthSeconds(options));
    schedule.idleThreshold = static_cast<double>(bounds::idleThresholdSeconds(options));
    return schedule;
}

MonitoringWorker::MonitoringWorker(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      logger_(daemonLogger(LogCategory::monitoringWorker, dependencies_.logSink)) {}

namespace {

// Asks every thread of a start to end, then waits for each: the tick loop finishes its pass, a
// forwarding thread the event in hand.
template <class RunTask>
void finish(std::unique_ptr<RunTask> task) {
    if (!task) return;
    task->tickLoop.request_stop();
    task->startForwarding.request_stop();
    task->stopForwarding.request_stop();
    task.reset();
}

}  // namespace

MonitoringWorker::~MonitoringWorker() {
    std::unique_ptr<RunTask> task;
    {
        std::lock_guard lock(mutex_);
        task = std::move(runTask_);
    }
    finish(std::move(task));
}

void MonitoringWorker::start() {
    std::lock_guard starting(startMutex_);
    {
        std::lock_guard lock(mutex_);
        if (runTask_) return;
    }
    // Before the forwarding begins, so that the processes running now are never reported.
    if (dependencies_.lifecycleWatcher != nullptr) dependencies_.lifecycleWatcher->start();

    auto task = std::make_unique<RunTask>();
    if (dependencies_.lifecycleWatcher != nullptr) {
        task->startForwarding = std::jthread([this](std::stop_token stop) {
            const platform::AlternateSignalStack signalStack;
            forwardStarts(stop);
        });
        task->stopForwarding = std::jthread([this](std::stop_token stop) {
            const platform::AlternateSignalStack signalStack;
            forwardStops(stop);
        });
    }
    task->tickLoop = std::jthread([this](std::stop_token stop) {
        const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
        runTickLoop(stop);
    });
    std::lock_guard lock(mutex_);
    runTask_ = std::move(task);
}

void MonitoringWorker::stop() {
    std::unique_ptr<RunTask> task;
    {
        std::unique_lock lock(mutex_);
        if (runTask_) {
            task = std::move(runTask_);
            joining_ = true;
        } else {
            joined_.wait(lock, [this] { return !joining_; });
        }
    }
    if (task) {
        finish(std::move(task));  // without the lock: the threads call out
        {
            std::lock_guard lock(mutex_);
            joining_ = false;
        }
        joined_.notify_all();
    }
    if (dependencies_.lifecycleWatcher != nullptr) {
        step("lifecycleWatcher.stop", [this] { dependencies_.lifecycleWatcher->stop(); });
    }
    sampleTrustedClock(/*forcePersist=*/true);
    if (dependencies_.orchestrator != nullptr) {
        step("flushActiveUsage", [this] { dependencies_.orchestrator->flushActiveUsage(now()); });
    }
}

void MonitoringWorker::forwardStarts(std::stop_token stop) {
    ProcessEventStream<ProcessStart>& stream = dependencies_.lifecycleWatcher->processStarted();
    while (const auto started = stream.next(stop)) {
        const contracts::Timestamp at = now();
        if (dependencies_.orchestrator == nullptr) continue;
        step("handleProcessStarted",
             [&] { dependencies_.orchestrator->handleProcessStarted(*started, at); });
        // The program may run out of time before the tick loop next wakes.
        wakeTickForRunOut();
    }
}

void MonitoringWorker::forwardStops(std::stop_token stop) {
    ProcessEventStream<std::int64_t>& stream = dependencies_.lifecycleWatcher->processStopped();
    while (const auto stopped = stream.next(stop)) {
        const contracts::Timestamp at = now();
        if (dependencies_.orchestrator == nullptr) continue;
        step("handleProcessStopped", [&] { dependencies_.orchestrator->handleProcessStopped(*stopped, at); });
    }
}

void MonitoringWorker::sampleTrustedClock(bool forcePersist) const {
    if (dependencies_.trustedClock == nullptr) return;
    step("trustedClock.sample", [&] { dependencies_.trustedClock->sample(forcePersist); });
}

void MonitoringWorker::keepProcessRecords() const {
    if (dependencies_.keepProcessRecords) step("keepProcessRecords", dependencies_.keepProcessRecords);
}

void MonitoringWorker::step(const char* name, const std::function<void()>& operation) const {
    try {
        operation();
    } catch (const std::exception& failure) {
        logger_.error(std::string("Monitoring step ") + name + " failed: " + failure.what() +
                      "; it runs again when next due.");
    } catch (...) {
        logger_.error(std::string("Monitoring step ") + name +
                      " failed with an unknown error; it runs again when next due.");
    }
}

contracts::Timestamp MonitoringWorker::now() const {
    if (dependencies_.trustedClock != nullptr) return dependencies_.trustedClock->nowUtc();
    return dependencies_.clock->now();
}

std::optional<contracts::Timestamp> MonitoringWorker::nextRunOut() const {
    if (dependencies_.orchestrator == nullptr) return std::nullopt;
    return dependencies_.orchestrator->nextLimitRunOut();
}

std::optional<contracts::Timestamp> MonitoringWorker::sleepUntilTickOrRunOut(double tickSeconds, std::stop_token stop) {
    const std::chrono::duration<double> tick(tickSeconds);
    const contracts::Timestamp sleptAt = now();
    const contracts::Timestamp tickEnd = sleptAt + std::chrono::duration_cast<std::chrono::microseconds>(tick);
    std::optional<contracts::Timestamp> runOut;
    while (true) {
        // A run-out already past was checked by the pass that found it (or its check failed): the
        // tick's own schedule goes on.
        runOut = nextRunOut();
        if (runOut && *runOut <= sleptAt) runOut.reset();
        const contracts::Timestamp wakeAt = runOut ? std::min(tickEnd, *runOut) : tickEnd;
        // Never longer than a tick, even when the clock went back meanwhile.
        const auto left = std::min(std::chrono::duration<double>(wakeAt - now()), tick);
        if (left <= std::chrono::duration<double>::zero()) return runOut;

        std::stop_source early;
        const std::stop_callback forwardStop(stop, [&early] { early.request_stop(); });
        {
            std::lock_guard lock(mutex_);
            tickWake_ = early;
            tickWakeAt_ = wakeAt;
        }
        const bool slept = dependencies_.sleeper->sleepFor(left, early.get_token());
        {
            std::lock_guard lock(mutex_);
            tickWake_.reset();
        }
        // Woken by the stop, or by a run-out sooner than the planned end: recompute, unless stopping.
        if (slept || stop.stop_requested()) return runOut;
    }
}

void MonitoringWorker::wakeTickForRunOut() {
    const auto runOut = nextRunOut();
    if (!runOut) return;
    std::lock_guard lock(mutex_);
    if (tickWake_ && *runOut < tickWakeAt_) tickWake_->request_stop();
}

void MonitoringWorker::runTickLoop(std::stop_token stop) {
    const Schedule schedule = Schedule::from(dependencies_.options);
    MonitorOrchestrating* const orchestrator = dependencies_.orchestrator;
    const bool demoStatus = dependencies_.options.enableDemoStatusFile;
    // A period beyond a century means "not again in this run"; capping it keeps the due time in range.
    const auto after = [](contracts::Timestamp at, double seconds) {
        const double capped = std::min(seconds, 100.0 * 366 * 86400);
        return at + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(capped));
    };

    // The first pass runs at once and flushes no usage; it leaves every step due at its own time,
    // so the next pass runs them all again.
    sampleTrustedClock(false);
    contracts::Timestamp at = now();
    contracts::Timestamp sweepDue = at, probeDue = at, quotaDue = at, flushDue = at;
    if (orchestrator != nullptr) step("runSweep", [&] { orchestrator->runSweep(at); });
    keepProcessRecords();
    if (orchestrator != nullptr) {
        step("probeLumiskAccessDuringSetup", [&] { orchestrator->probeLumiskAccessDuringSetup(at); });
        step("observeLumiskBrowserPolicy", [&] { orchestrator->observeLumiskBrowserPolicy(); });
        if (schedule.probe) {
            step("handleUserActivity", [&] { orchestrator->handleUserActivity(at, schedule.idleThreshold); });
        }
        step("evaluateActiveSessions", [&] { orchestrator->evaluateActiveSessions(at, std::nullopt); });
        step("runDeviceLockWatchdog", [&] { orchestrator->runDeviceLockWatchdog(at); });
        if (demoStatus) step("emitDemoStatus", [&] { orchestrator->emitDemoStatus(at); });
    }
    if (dependencies_.execution.runOnce || stop.stop_requested()) return;

    while (true) {
        if (dependencies_.watchdog != nullptr) dependencies_.watchdog->beat();
        // A sleep cut short by the stop is no error: the pass runs what is due, then the loop ends.
        // A limit that runs out before the tick is over ends the sleep then, and its pass checks
        // the open sessions at once.
        const std::optional<contracts::Timestamp> runOut = sleepUntilTickOrRunOut(schedule.tick, stop);
        sampleTrustedClock(false);
        at = now();
        if (runOut && at >= *runOut) quotaDue = std::min(quotaDue, at);
        if (at >= sweepDue) {
            if (orchestrator != nullptr) step("runSweep", [&] { orchestrator->runSweep(at); });
            keepProcessRecords();
            sweepDue = after(at, schedule.sweep);
        }
        if (schedule.probe && at >= probeDue) {
            if (orchestrator != nullptr) {
                step("handleUserActivity", [&] { orchestrator->handleUserActivity(at, schedule.idleThreshold); });
            }
            probeDue = after(at, *schedule.probe);
        }
        if (at >= quotaDue) {
            if (orchestrator != nullptr) {
                step("evaluateActiveSessions", [&] { orchestrator->evaluateActiveSessions(at, std::nullopt); });
                step("runDeviceLockWatchdog", [&] { orchestrator->runDeviceLockWatchdog(at); });
                if (demoStatus) step("emitDemoStatus", [&] { orchestrator->emitDemoStatus(at); });
                step("probeLumiskAccessDuringSetup", [&] { orchestrator->probeLumiskAccessDuringSetup(at); });
                step("observeLumiskBrowserPolicy", [&] { orchestrator->observeLumiskBrowserPolicy(); });
            }
            quotaDue = after(at, schedule.quota);
        }
        if (at >= flushDue) {
            if (orchestrator != nullptr) step("flushActiveUsage", [&] { orchestrator->flushActiveUsage(at); });
            flushDue = after(at, schedule.flush);
        }
        if (stop.stop_requested()) return;
    }
}

}  // namespace norvale::daemon
