#pragma once
// What the orchestrator needs of the daemon's other parts (the companion server, the web filter
// and the cloud sync), as small interfaces: those parts are built on top of monitoring, so they
// implement these and the service host hands them in. Every operation returns without failing;
// a collaborator reports its own problems.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sync/watched_account_set.hpp"  // WatchedAccountSource
#include "cloud/events/remote_command_applied_sink.hpp"
#include "watching/process_snapshot.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// Notices for a child's session agent (the companion server's publisher).
class CompanionNoticePublishing {
public:
    virtual ~CompanionNoticePublishing() = default;

    virtual void publishWarning(std::string_view subjectPlatformId, std::string_view appName,
                                std::string_view trackingKey, std::int64_t remainingSeconds) const = 0;
    virtual void publishBlocked(std::string_view subjectPlatformId, std::string_view appName,
                                std::string_view trackingKey) const = 0;
    virtual void publishPathBlocked(std::string_view subjectPlatformId, std::string_view appName,
                                    std::string_view trackingKey, std::string_view executablePath) const = 0;
    virtual void publishChildExecutionBlocked(std::string_view subjectPlatformId, std::string_view appName,
                                              std::string_view trackingKey,
                                              std::string_view executablePath) const = 0;
};

// Executables the engine blocked for where they lie, which the child may ask the parent to allow.
class BlockedPathRecording {
public:
    virtual ~BlockedPathRecording() = default;

    virtual void recordBlockedPath(std::string_view userSid, std::string_view trackingKey,
                                   std::string_view displayName, std::string_view executablePath,
                                   contracts::Timestamp blockedAtUtc) = 0;
};

// Programs no rule knows, kept for the parent to decide on.
class UnknownAppCandidateRecording {
public:
    virtual ~UnknownAppCandidateRecording() = default;

    virtual void record(std::string_view subjectPlatformId, std::string_view appName,
                        std::string_view executablePath, const std::optional<std::string>& blockReason,
                        contracts::Timestamp observedAtUtc) = 0;
};

// The web filter's coordinator. `childSubjects` are the uids the current policy guards.
class LumiskCoordinating {
public:
    struct BrowserProcess {
        ProcessSnapshot snapshot{};
        std::optional<std::string> bundleId{};
    };

    virtual ~LumiskCoordinating() = default;

    virtual std::vector<contracts::CompanionWebVerdict> handleWebVisits(
        std::string_view subjectPlatformId, const std::set<std::string>& childSubjects,
        const std::vector<contracts::CompanionWebVisit>& visits, contracts::Timestamp observedUtc,
        bool poolReport) = 0;
    virtual std::vector<contracts::CompanionWebVerdict> handleWebActivity(
        std::string_view subjectPlatformId, const std::set<std::string>& childSubjects,
        const std::vector<contracts::CompanionWebVisit>& pools, const std::optional<std::string>& browser,
        contracts::Timestamp observedUtc) = 0;
    virtual void handleWebVerdictResult(std::string_view subjectPlatformId,
                                        const contracts::CompanionWebVerdictResult& result,
                                        contracts::Timestamp receivedAtUtc) = 0;
    virtual void handleLumiskLiveness(std::string_view subjectPlatformId, const std::set<std::string>& childSubjects,
                                      const contracts::CompanionLumiskLiveness& liveness,
                                      contracts::Timestamp receivedAtUtc) = 0;
    virtual void probeFullDiskAccessDuringSetup(contracts::Timestamp at) = 0;
    virtual void observeBrowserPolicy() = 0;
    virtual void stopSilentWebVisits(contracts::Timestamp at) = 0;
    // Checks the children's browsers among `processes` (every running process) and ends or blocks
    // the unsupervised ones itself.
    virtual void enforceSupervision(const std::set<std::string>& childSubjects,
                                    const std::vector<BrowserProcess>& processes,
                                    contracts::Timestamp observedUtc) = 0;
};

}  // namespace norvale::daemon
