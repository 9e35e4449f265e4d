// The web filter's entry points: forwarded to its coordinator, answered here without one.

#include "monitoring/monitor_orchestrator.hpp"

namespace norvale::daemon {

std::vector<contracts::CompanionWebVerdict> MonitorOrchestrator::handleWebVisits(
    std::string_view, const std::vector<contracts::CompanionWebVisit>&, contracts::Timestamp) {
    return {};
}

std::vector<contracts::CompanionWebVerdict> MonitorOrchestrator::handleWebActivity(
    std::string_view, const std::vector<contracts::CompanionWebVisit>&, const std::optional<std::string>&,
    contracts::Timestamp) {
    return {};
}

void MonitorOrchestrator::handleWebVerdictResult(std::string_view, const contracts::CompanionWebVerdictResult&,
                                                 contracts::Timestamp) {}

void MonitorOrchestrator::handleLumiskLiveness(std::string_view, const contracts::CompanionLumiskLiveness&,
                                               contracts::Timestamp) {}

void MonitorOrchestrator::probeLumiskAccessDuringSetup(contracts::Timestamp) {}

void MonitorOrchestrator::observeLumiskBrowserPolicy() {}

}  // namespace norvale::daemon
