#pragma once
// What the companion request handler asks of the device-lock coordinator: the lock decision of
// each poll, the agent's reported lock edges and the lock demonstration of the debug command. The
// coordinator implements it; the handler's tests fake it. No operation fails towards its caller.

#include <cstdint>
#include <optional>
#include <string_view>

#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"

namespace norvale::daemon {

class CompanionDeviceLocking {
public:
    virtual ~CompanionDeviceLocking() = default;

    // The lock command for this poll of the child's agent, or none.
    virtual std::optional<contracts::CompanionDeviceLockCommand> evaluatePoll(
        std::string_view subjectPlatformId, bool isSessionUnlocked, const PolicyCoreStatusSnapshot& statusSnapshot,
        contracts::Timestamp nowUtc) = 0;
    // Applies a lock edge the agent reported; says what became of it.
    virtual std::string_view observeReportedLockEdge(std::string_view subjectPlatformId,
                                                     const contracts::CompanionSessionLockEdge& edge,
                                                     contracts::Timestamp receivedUtc) = 0;
    // Stages a lock demonstration; the command it gives the agent, or none.
    virtual std::optional<contracts::CompanionDeviceLockCommand> executeDebugCommand(
        std::string_view subjectPlatformId, std::string_view action, std::optional<std::int64_t> remainingSeconds,
        std::optional<std::int64_t> unlockCount, contracts::Timestamp nowUtc) = 0;
};

}  // namespace norvale::daemon
