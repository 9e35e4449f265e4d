#include "monitoring/monitoring_worker.hpp"

#include <algorithm>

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

MonitoringWorker::MonitoringWorker(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

MonitoringWorker::~MonitoringWorker() {
    std::lock_guard lock(mutex_);
    runTask_.reset();  // requests the stop and waits
}

void MonitoringWorker::start() {
    std::lock_guard lock(mutex_);
    if (runTask_) return;
    runTask_ = std::make_unique<std::jthread>([this](std::stop_token stop) {
        const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
        runTickLoop(stop);
    });
}

void MonitoringWorker::stop() {
    std::lock_guard lock(mutex_);
    runTask_.reset();
    if (dependencies_.orchestrator != nullptr) dependencies_.orchestrator->flushActiveUsage(now());
}

contracts::Timestamp MonitoringWorker::now() const {
    return dependencies_.clock->now();
}

void MonitoringWorker::runTickLoop(std::stop_token stop) {
    const Schedule schedule = Schedule::from(dependencies_.options);
    MonitorOrchestrating* const orchestrator = dependencies_.orchestrator;
    platform::Sleeper& sleeper = *dependencies_.sleeper;
    const bool demoStatus = dependencies_.options.enableDemoStatusFile;
    // A period beyond a century means "not again in this run"; capping it keeps the due time in range.
    const auto after = [](contracts::Timestamp at, double seconds) {
        const double capped = std::min(seconds, 100.0 * 366 * 86400);
        return at + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(capped));
    };

    // The first pass runs at once and flushes no usage; it leaves every step due at its own time,
    // so the next pass runs them all again.
    contracts::Timestamp at = now();
    contracts::Timestamp sweepDue = at, probeDue = at, quotaDue = at, flushDue = at;
    if (orchestrator != nullptr) {
        orchestrator->runSweep(at);
        orchestrator->probeLumiskAccessDuringSetup(at);
        orchestrator->observeLumiskBrowserPolicy();
        if (schedule.probe) orchestrator->handleUserActivity(at, schedule.idleThreshold);
        orchestrator->evaluateActiveSessions(at, std::nullopt);
        orchestrator->runDeviceLockWatchdog(at);
        if (demoStatus) orchestrator->emitDemoStatus(at);
    }
    if (dependencies_.execution.runOnce || stop.stop_requested()) return;

    while (true) {
        if (dependencies_.watchdog != nullptr) dependencies_.watchdog->beat();
        // A sleep cut short by the stop is no error: the pass runs what is due, then the loop ends.
        (void)sleeper.sleepFor(std::chrono::duration<double>(schedule.tick), stop);
        at = now();
        if (at >= sweepDue) {
            if (orchestrator != nullptr) orchestrator->runSweep(at);
            sweepDue = after(at, schedule.sweep);
        }
        if (schedule.probe && at >= probeDue) {
            if (orchestrator != nullptr) orchestrator->handleUserActivity(at, schedule.idleThreshold);
            probeDue = after(at, *schedule.probe);
        }
        if (at >= quotaDue) {
            if (orchestrator != nullptr) {
                orchestrator->evaluateActiveSessions(at, std::nullopt);
                orchestrator->runDeviceLockWatchdog(at);
                if (demoStatus) orchestrator->emitDemoStatus(at);
                orchestrator->probeLumiskAccessDuringSetup(at);
                orchestrator->observeLumiskBrowserPolicy();
            }
            quotaDue = after(at, schedule.quota);
        }
        if (at >= flushDue) {
            if (orchestrator != nullptr) orchestrator->flushActiveUsage(at);
            flushDue = after(at, schedule.flush);
        }
        if (stop.stop_requested()) return;
    }
}

}  // namespace norvale::daemon
