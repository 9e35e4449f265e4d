// Construction, the demo status file and commands applied.

#include "monitoring/monitor_orchestrator.hpp"

#include "diagnostics/log_categories.hpp"
#include "settings/monitoring_bounds.hpp"

namespace norvale::daemon {

namespace {

}  // namespace

MonitorOrchestrator::MonitorOrchestrator(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      logger_(daemonLogger(LogCategory::orchestrator, dependencies_.logSink)),
      childExecutionGuard_(dependencies_.options),
      softTerminationGate_(SoftTerminationGate::fromOptions(dependencies_.options)),
      relaunchSpamTracker_(RelaunchSpamTracker::fromOptions(dependencies_.options)),
      watchedPolicyIndex_(dependencies_.paths.policyFile),
      ownProcessRoots_(dependencies_.options),
      lateCodeChecks_(dependencies_.lateCodeCheckDelay),
      carriedEndings_(dependencies_.endings != nullptr
                   ? *dependencies_.endings
                   : ownEndings_.emplace(CarriedEndings::Dependencies{
                         .enforcer = dependencies_.processEnforcer,
                         .records = dependencies_.processRecords,
                         .grace = std::chrono::duration<double>(
                             static_cast<double>(MonitoringBounds::gracefulCloseSeconds(dependencies_.options))),
                         .inspector = dependencies_.processInspector,
                         .wallClock = dependencies_.wallClock,
                         .execWait = dependencies_.execWait,
                         .logSink = dependencies_.logSink})),
      endings_(carriedEndings_.registry()) {}

MonitorOrchestrator::~MonitorOrchestrator() {
    lateCodeChecks_.stop();  // a check may start a termination
    awaitPendingTerminations();
}

void MonitorOrchestrator::emitDemoStatus(contracts::Timestamp at) {
    Lock lock(mutex_);
    emitDemoStatusLocked(lock, at);
}

void MonitorOrchestrator::emitDemoStatusLocked(Lock&, contracts::Timestamp at) {
    if (!dependencies_.options.enableDemoStatusFile || dependencies_.demoStatusWriter == nullptr) return;
    std::vector<DemoStatusWriter::SubjectStatus> subjects;
    for (const std::string& uid : watchedPolicyIndex_.load().guardedUids) {  // ascending text order
        auto status = dependencies_.policyCoreHost->queryStatus(uid, at, false);
        if (!status) {
            subjects.push_back({.subjectPlatformId = uid, .status = std::nullopt, .lockOwed = false});
            continue;
        }
        const bool lockOwed = dependencies_.deviceLockCoordinator->isLockOwed(uid, *status, at);
        subjects.push_back({.subjectPlatformId = uid, .status = std::move(*status), .lockOwed = lockOwed});
    }
    dependencies_.demoStatusWriter->write(subjects, at);
}

void MonitorOrchestrator::commandApplied(const std::string& commandId) {
    // The parent's command happened in real time, so the wall clock stamps its effects.
    const contracts::Timestamp now = dependencies_.wallClock->now();
    Lock lock(mutex_);
    runSweepLocked(lock, now);
    evaluateActiveSessionsLocked(lock, now, commandId);
}

WatchedPolicyIndex MonitorOrchestrator::loadWatchedPolicyIndex() {
    Lock lock(mutex_);
    return watchedPolicyIndex_.load();
}

}  // namespace norvale::daemon
