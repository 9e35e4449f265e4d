// The web filter's entry points: forwarded to its coordinator together with the children the
// policy guards, answered here when there is no coordinator. The orchestrator's lock is held only
// to read the policy index (loadWatchedPolicyIndex), never while the coordinator works; the
// children are read before the call, so a policy changed during it counts from the next call on.

#include "monitoring/monitor_orchestrator.hpp"

namespace norvale::daemon {

std::vector<contracts::CompanionWebVerdict> MonitorOrchestrator::handleWebVisits(
    std::string_view subjectPlatformId, const std::vector<contracts::CompanionWebVisit>& visits,
    contracts::Timestamp observedUtc) {
    if (dependencies_.lumisk == nullptr) return {};
    const auto children = loadWatchedPolicyIndex().guardedUids;
    return dependencies_.lumisk->handleWebVisits(subjectPlatformId, children, visits, observedUtc, false);
}

std::vector<contracts::CompanionWebVerdict> MonitorOrchestrator::handleWebActivity(
    std::string_view subjectPlatformId, const std::vector<contracts::CompanionWebVisit>& pools,
    const std::optional<std::string>& browser, contracts::Timestamp observedUtc) {
    if (dependencies_.lumisk == nullptr) return {};
    const auto children = loadWatchedPolicyIndex().guardedUids;
    return dependencies_.lumisk->handleWebActivity(subjectPlatformId, children, pools, browser, observedUtc);
}

void MonitorOrchestrator::handleWebVerdictResult(std::string_view subjectPlatformId,
                                                 const contracts::CompanionWebVerdictResult& result,
                                                 contracts::Timestamp receivedAtUtc) {
    if (dependencies_.lumisk == nullptr) return;
    dependencies_.lumisk->handleWebVerdictResult(subjectPlatformId, result, receivedAtUtc);
}

void MonitorOrchestrator::handleLumiskLiveness(std::string_view subjectPlatformId,
                                               const contracts::CompanionLumiskLiveness& liveness,
                                               contracts::Timestamp receivedAtUtc) {
    if (dependencies_.lumisk == nullptr) return;
    const auto children = loadWatchedPolicyIndex().guardedUids;
    dependencies_.lumisk->handleLumiskLiveness(subjectPlatformId, children, liveness, receivedAtUtc);
}

void MonitorOrchestrator::probeLumiskAccessDuringSetup(contracts::Timestamp at) {
    if (dependencies_.lumisk == nullptr) return;
    dependencies_.lumisk->probeFullDiskAccessDuringSetup(at);
}

void MonitorOrchestrator::observeLumiskBrowserPolicy() {
    if (dependencies_.lumisk == nullptr) return;
    dependencies_.lumisk->observeBrowserPolicy();
}

}  // namespace norvale::daemon
