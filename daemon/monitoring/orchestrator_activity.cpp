// Activity, foreground and console-session accounting.

#include "monitoring/monitor_orchestrator.hpp"

namespace norvale::daemon {

void MonitorOrchestrator::handleUserActivity(contracts::Timestamp at, double idleThresholdSeconds) {
    Lock lock(mutex_);
    handleUserActivityLocked(lock, at, idleThresholdSeconds);
}

void MonitorOrchestrator::reconcileSessionAccounting(contracts::Timestamp at) {
    Lock lock(mutex_);
    reconcileSessionAccountingLocked(lock, at);
}

bool MonitorOrchestrator::isSessionOnConsoleUnlocked(std::string_view) { return false; }

std::optional<bool> MonitorOrchestrator::isMonitoredChildActive() {
    Lock lock(mutex_);
    return isMonitoredChildActiveLocked();
}

std::optional<bool> MonitorOrchestrator::consumeMonitoredChildActivity() { return std::nullopt; }

void MonitorOrchestrator::observeChildStatusForVantorEvents(std::string_view, const PolicyCoreStatusSnapshot&,
                                                            contracts::Timestamp) {}

void MonitorOrchestrator::observeSessionLockEdge(std::string_view, const contracts::CompanionSessionLockEdge&) {}

void MonitorOrchestrator::ingestCompanionActivity(const std::optional<std::string>&, std::optional<std::int64_t>,
                                                  std::optional<double>, double, contracts::Timestamp) {}

void MonitorOrchestrator::handleUserActivityLocked(Lock&, contracts::Timestamp, double) {}

void MonitorOrchestrator::reconcileSessionAccountingLocked(Lock&, contracts::Timestamp) {}

std::optional<bool> MonitorOrchestrator::isMonitoredChildActiveLocked() { return std::nullopt; }

}  // namespace norvale::daemon
