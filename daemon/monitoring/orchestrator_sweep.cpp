// The periodic sweep over every running process.

#include "monitoring/monitor_orchestrator.hpp"

namespace norvale::daemon {

void MonitorOrchestrator::runSweep(contracts::Timestamp at) {
    Lock lock(mutex_);
    runSweepLocked(lock, at);
}

void MonitorOrchestrator::runSweepLocked(Lock&, contracts::Timestamp) {}

void MonitorOrchestrator::trackScreenTimeActivity(const std::string&, std::int64_t, const std::string&,
                                                  contracts::Timestamp, contracts::Timestamp, std::string_view) {}

}  // namespace norvale::daemon
