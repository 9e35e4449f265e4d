// Construction, the demo status file and commands applied.

#include "monitoring/monitor_orchestrator.hpp"

#include "diagnostics/log_categories.hpp"

namespace norvale::daemon {

namespace {

platform::Logger makeLogger(platform::LogSink* sink) {
    return sink != nullptr ? daemonLogger(LogCategory::orchestrator, *sink) : daemonLogger(LogCategory::orchestrator);
}

}  // namespace

MonitorOrchestrator::MonitorOrchestrator(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      logger_(makeLogger(dependencies_.logSink)),
      childExecutionGuard_(dependencies_.options),
      softTerminationGate_(SoftTerminationGate::fromOptions(dependencies_.options)),
      relaunchSpamTracker_(RelaunchSpamTracker::fromOptions(dependencies_.options)),
      watchedPolicyIndex_(dependencies_.paths.policyFile),
      ownProcessRoots_(dependencies_.options) {}

MonitorOrchestrator::~MonitorOrchestrator() { awaitPendingTerminations(); }

void MonitorOrchestrator::emitDemoStatus(contracts::Timestamp at) {
    Lock lock(mutex_);
    emitDemoStatusLocked(lock, at);
}

void MonitorOrchestrator::emitDemoStatusLocked(Lock&, contracts::Timestamp) {}

void MonitorOrchestrator::commandApplied(const std::string&) {}

WatchedPolicyIndex MonitorOrchestrator::loadWatchedPolicyIndex() {
    Lock lock(mutex_);
    return watchedPolicyIndex_.load();
}

}  // namespace norvale::daemon
