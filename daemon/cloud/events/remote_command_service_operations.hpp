#pragma once
// The two cloud operations a parent can ask for by command: fetch the policy now, and report this
// machine's accounts now. They belong to the sync side of the cloud client; the command poll reaches
// them through this interface so it does not depend on how they are built.

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cloud/connection/remote_sync_error.hpp"

namespace norvale::daemon {

struct LocalAccountReportResult;

class RemoteCommandServiceOperations {
public:
    virtual ~RemoteCommandServiceOperations() = default;

    // Fetches the policy and, when it changed, installs and caches it.
    virtual std::expected<void, RemoteExchangeError> refreshPolicyBundle(std::stop_token stop) = 0;

    // Scans and reports the local accounts; the result's status is "uploaded", "skipped" or "failed".
    virtual std::expected<LocalAccountReportResult, RemoteExchangeError> uploadLocalAccounts(
        std::string_view trigger, const std::optional<std::string>& commandId, bool allowHeartbeat,
        std::chrono::system_clock::time_point now, std::stop_token stop) = 0;
};

}  // namespace norvale::daemon
