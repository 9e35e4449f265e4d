// Process starts and stops reported by the lifecycle watcher.

#include "monitoring/monitor_orchestrator.hpp"

namespace norvale::daemon {

void MonitorOrchestrator::handleProcessStarted(std::int64_t processId, contracts::Timestamp at) {
    Lock lock(mutex_);
    handleProcessStartedLocked(lock, processId, at);
}

void MonitorOrchestrator::handleProcessStopped(std::int64_t processId, contracts::Timestamp at) {
    Lock lock(mutex_);
    handleProcessStoppedLocked(lock, processId, at);
}

void MonitorOrchestrator::handleProcessStartedLocked(Lock&, std::int64_t, contracts::Timestamp) {}

void MonitorOrchestrator::handleProcessStoppedLocked(Lock&, std::int64_t, contracts::Timestamp) {}

}  // namespace norvale::daemon
