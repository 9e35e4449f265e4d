// Quota evaluation, the usage flush and the device-lock watchdog.

#include "monitoring/monitor_orchestrator.hpp"

namespace norvale::daemon {

void MonitorOrchestrator::evaluateActiveSessions(contracts::Timestamp at,
                                                 const std::optional<std::string>& causeCommandId) {
    Lock lock(mutex_);
    evaluateActiveSessionsLocked(lock, at, causeCommandId);
}

void MonitorOrchestrator::runDeviceLockWatchdog(contracts::Timestamp at) {
    Lock lock(mutex_);
    runDeviceLockWatchdogLocked(lock, at);
}

void MonitorOrchestrator::flushActiveUsage(contracts::Timestamp at) {
    Lock lock(mutex_);
    flushActiveUsageLocked(lock, at);
}

void MonitorOrchestrator::evaluateActiveSessionsLocked(Lock&, contracts::Timestamp,
                                                       const std::optional<std::string>&) {}

void MonitorOrchestrator::runDeviceLockWatchdogLocked(Lock&, contracts::Timestamp) {}

void MonitorOrchestrator::flushActiveUsageLocked(Lock&, contracts::Timestamp) {}

}  // namespace norvale::daemon
