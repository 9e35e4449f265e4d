// The engine's actions carried out: terminations, notices and candidates.

#include "monitoring/monitor_orchestrator.hpp"

namespace norvale::daemon {

void MonitorOrchestrator::executeActions(Lock&, std::string_view, const std::vector<PolicyCoreActionRequest>&,
                                         contracts::Timestamp) {}

void MonitorOrchestrator::submitIdleChange(Lock&, std::string_view, const std::string&, contracts::Timestamp) {}

void MonitorOrchestrator::awaitPendingTerminations() {}

}  // namespace norvale::daemon
