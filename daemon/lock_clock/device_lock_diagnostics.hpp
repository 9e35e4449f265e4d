#pragma once
// The device-lock coordinator's records in the diagnostic log. Field names become snake_case keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "diagnostics/nullable.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// "device_lock_command" and "device_lock_debug_command": the command handed to the session agent.
struct DeviceLockDiagnosticPayload {
    std::string userSid{};
    std::string trackingKey{};
    std::string commandId{};
    bool shouldLockNow = false;
    std::int64_t remainingSeconds = 0;
    contracts::Timestamp lockAtUtc{};
    std::int64_t unlockCount = 0;

    static DeviceLockDiagnosticPayload of(std::string subject, const contracts::CompanionDeviceLockCommand& command) {
        return {std::move(subject), command.trackingKey, command.commandId, command.shouldLockNow,
                command.remainingSeconds, command.lockAtUtc, command.unlockCount};
    }

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = DeviceLockDiagnosticPayload;
        return record<R>(required("userSid", &R::userSid), required("trackingKey", &R::trackingKey),
                         required("commandId", &R::commandId), required("shouldLockNow", &R::shouldLockNow),
                         required("remainingSeconds", &R::remainingSeconds), required("lockAtUtc", &R::lockAtUtc),
                         required("unlockCount", &R::unlockCount));
    }
};

// "workstation_lock_requested": a lock-now command went to the session agent. The daemon locks
// nothing itself, so `succeeded` stays null.
struct WorkstationLockDiagnosticPayload {
    static constexpr std::string_view screenTimeExhausted = "Screen time exhausted";
    static constexpr std::string_view handedToAgent =
        "lock command handed to the session agent; the MR attempted no lock, see session_lock_state_changed";

    std::string userSid{};
    std::int64_t sessionId = 0;
    std::string reason{screenTimeExhausted};
    std::string commandId{};
    NullableFlag succeeded{};
    std::string message{handedToAgent};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = WorkstationLockDiagnosticPayload;
        return record<R>(required("userSid", &R::userSid), required("sessionId", &R::sessionId),
                         required("reason", &R::reason), required("commandId", &R::commandId),
                         defaulted("succeeded", &R::succeeded), required("message", &R::message));
    }
};

// "session_lock_edge": a lock or unlock edge reported by the session agent. The cycle's count and
// phase are left out when the subject has no real cycle.
struct SessionLockEdgeDiagnosticPayload {
    std::string userSid{};
    std::string subjectPlatformId{};
    std::string edge{};
    contracts::Timestamp observedUtc{};
    contracts::Timestamp receivedUtc{};
    std::string source{"em"};
    std::string disposition{};
    std::optional<std::int64_t> unlockCount{};
    std::optional<std::string> phase{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = SessionLockEdgeDiagnosticPayload;
        return record<R>(required("userSid", &R::userSid), required("subjectPlatformId", &R::subjectPlatformId),
                         required("edge", &R::edge), required("observedUtc", &R::observedUtc),
                         required("receivedUtc", &R::receivedUtc), required("source", &R::source),
                         required("disposition", &R::disposition), optional("unlockCount", &R::unlockCount),
                         optional("phase", &R::phase));
    }
};

}  // namespace norvale::daemon
