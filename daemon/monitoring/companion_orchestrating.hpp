#pragma once
// What the companion request handler asks of the monitoring orchestrator: the session agent's
// activity reports, the child's status and lock edges, the console state, the demo status file and
// the web filter's commands. The orchestrator implements it; the handler's tests fake it. No
// operation fails towards its caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"

namespace norvale::daemon {

class CompanionOrchestrating {
public:
    virtual ~CompanionOrchestrating() = default;

    // True only when the child's session is the console's and is not locked, as the console
    // probe lists the sessions; false without a probe or when it cannot list them.
    virtual bool isSessionOnConsoleUnlocked(std::string_view subject) = 0;
    // The agent's report of the child's foreground process and idle seconds (each may be absent);
    // idle at `idleThreshold` seconds or more.
    virtual void ingestCompanionActivity(const std::optional<std::string>& subjectPlatformId,
                                         std::optional<std::int64_t> foregroundProcessId,
                                         std::optional<double> idleSeconds, double idleThreshold,
                                         contracts::Timestamp observedUtc) = 0;
    // Turns the status's edges of a guarded child into cloud events.
    virtual void observeChildStatusForVantorEvents(std::string_view subject, const PolicyCoreStatusSnapshot& status,
                                                   contracts::Timestamp at) = 0;
    // The agent saw the child's session lock or unlock.
    virtual void observeSessionLockEdge(std::string_view subjectPlatformId,
                                        const contracts::CompanionSessionLockEdge& edge) = 0;
    // Rewrites the demo status file (when it is switched on).
    virtual void emitDemoStatus(contracts::Timestamp at) = 0;

    // The web filter's commands; without a web-filter coordinator no verdicts and no effect.
    virtual std::vector<contracts::CompanionWebVerdict> handleWebVisits(
        std::string_view subjectPlatformId, const std::vector<contracts::CompanionWebVisit>& visits,
        contracts::Timestamp observedUtc) = 0;
    virtual std::vector<contracts::CompanionWebVerdict> handleWebActivity(
        std::string_view subjectPlatformId, const std::vector<contracts::CompanionWebVisit>& pools,
        const std::optional<std::string>& browser, contracts::Timestamp observedUtc) = 0;
    virtual void handleWebVerdictResult(std::string_view subjectPlatformId,
                                        const contracts::CompanionWebVerdictResult& result,
                                        contracts::Timestamp receivedAtUtc) = 0;
    virtual void handleLumiskLiveness(std::string_view subjectPlatformId,
                                      const contracts::CompanionLumiskLiveness& liveness,
                                      contracts::Timestamp receivedAtUtc) = 0;
};

// A companion side that does nothing: no activity taken, no verdicts, every session answered
// with one fixed lock state. For a host handed no orchestrator, and for measuring the server alone.
class QuietCompanionOrchestrating final : public CompanionOrchestrating {
public:
    explicit QuietCompanionOrchestrating(bool sessionUnlocked) : sessionUnlocked_(sessionUnlocked) {}

    bool isSessionOnConsoleUnlocked(std::string_view) override { return sessionUnlocked_; }
    void ingestCompanionActivity(const std::optional<std::string>&, std::optional<std::int64_t>, std::optional<double>,
                                 double, contracts::Timestamp) override {}
    void observeChildStatusForVantorEvents(std::string_view, const PolicyCoreStatusSnapshot&,
                                           contracts::Timestamp) override {}
    void observeSessionLockEdge(std::string_view, const contracts::CompanionSessionLockEdge&) override {}
    void emitDemoStatus(contracts::Timestamp) override {}
    std::vector<contracts::CompanionWebVerdict> handleWebVisits(std::string_view,
                                                                const std::vector<contracts::CompanionWebVisit>&,
                                                                contracts::Timestamp) override {
        return {};
    }
    std::vector<contracts::CompanionWebVerdict> handleWebActivity(std::string_view,
                                                                  const std::vector<contracts::CompanionWebVisit>&,
                                                                  const std::optional<std::string>&,
                                                                  contracts::Timestamp) override {
        return {};
    }
    void handleWebVerdictResult(std::string_view, const contracts::CompanionWebVerdictResult&,
                                contracts::Timestamp) override {}
    void handleLumiskLiveness(std::string_view, const contracts::CompanionLumiskLiveness&,
                              contracts::Timestamp) override {}

private:
    bool sessionUnlocked_;
};

}  // namespace norvale::daemon
