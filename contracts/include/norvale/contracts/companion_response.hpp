#pragma once
// The one answer of a companion connection or XPC call. A non-empty `error` marks a refused or
// failed request; its lists are then empty.

#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_socket.hpp"
#include "norvale/contracts/companion_status_records.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::contracts {

struct CompanionPipeResponse {
    std::string serviceName = std::string(CompanionSocket::serviceName);
    std::string serviceStatus = "Running";
    Timestamp generatedAtUtc{};
    std::vector<CompanionQuotaStatus> statuses{};
    std::vector<CompanionNotification> notifications{};
    std::vector<CompanionWatchedApp> watchedApps{};
    std::vector<CompanionPathPermissionRequest> pathPermissionRequests{};
    // The daemon always sends this list empty; it stays part of the record and is required.
    std::vector<CompanionUnknownAppCandidate> unknownAppCandidates{};
    std::optional<CompanionDeviceLockCommand> deviceLockCommand{};
    std::optional<CompanionControlResult> controlResult{};
    std::vector<CompanionGuidanceMessage> guidanceMessages{};  // missing or null reads as empty
    std::vector<CompanionWebVerdict> webVerdicts{};            // missing or null reads as empty
    std::string error{};

    static constexpr auto describe() {
        using R = CompanionPipeResponse;
        using namespace coding;
        return record<R>(required("serviceName", &R::serviceName), required("serviceStatus", &R::serviceStatus),
                         required("generatedAtUtc", &R::generatedAtUtc), required("statuses", &R::statuses),
                         required("notifications", &R::notifications), required("watchedApps", &R::watchedApps),
                         required("pathPermissionRequests", &R::pathPermissionRequests),
                         required("unknownAppCandidates", &R::unknownAppCandidates),
                         optional("deviceLockCommand", &R::deviceLockCommand),
                         optional("controlResult", &R::controlResult),
                         defaulted("guidanceMessages", &R::guidanceMessages),
                         defaulted("webVerdicts", &R::webVerdicts), required("error", &R::error));
    }
};

}  // namespace norvale::contracts
