#pragma once
// The records that the daemon places in its answer besides the statuses: a device-lock command, a
// control result, parent guidance and web verdicts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::contracts {

// An order to the session agent to warn about, then carry out, a lock of the login session. The
// agent acts on one `commandId` only once.
struct CompanionDeviceLockCommand {
    std::string commandId{};
    std::string trackingKey{};
    std::string displayName{};
    std::string message{};
    std::int64_t remainingSeconds = 0;
    Timestamp lockAtUtc{};
    bool shouldLockNow = false;
    std::int64_t unlockCount = 0;

    static constexpr auto describe() {
        using R = CompanionDeviceLockCommand;
        using namespace coding;
        return record<R>(required("commandId", &R::commandId), required("trackingKey", &R::trackingKey),
                         required("displayName", &R::displayName), required("message", &R::message),
                         required("remainingSeconds", &R::remainingSeconds), required("lockAtUtc", &R::lockAtUtc),
                         required("shouldLockNow", &R::shouldLockNow), required("unlockCount", &R::unlockCount));
    }
};

// The daemon's answer to a request that asks for an action.
struct CompanionControlResult {
    std::string trackingKey{};
    std::string displayName{};
    std::string action{};
    std::int64_t targetedProcessCount = 0;
    std::int64_t affectedProcessCount = 0;
    bool succeeded = false;
    std::string message{};
    std::optional<std::string> outcome{};
    std::optional<std::string> requestId{};

    static constexpr auto describe() {
        using R = CompanionControlResult;
        using namespace coding;
        return record<R>(required("trackingKey", &R::trackingKey), required("displayName", &R::displayName),
                         required("action", &R::action), required("targetedProcessCount", &R::targetedProcessCount),
                         required("affectedProcessCount", &R::affectedProcessCount),
                         required("succeeded", &R::succeeded), required("message", &R::message),
                         optional("outcome", &R::outcome), optional("requestId", &R::requestId));
    }
};

// A short message from the parent to the child. Only `messageId` and `createdAtUtc` must be
// present when it is read; every field is always written.
struct CompanionGuidanceMessage {
    std::string messageId{};
    std::string commandId{};
    std::string userSid{};
    std::string category = "nudge";
    std::string title{};
    std::string body{};
    std::vector<std::string> suggestedActions{};
    bool urgent = false;
    Timestamp createdAtUtc{};

    bool operator==(const CompanionGuidanceMessage&) const = default;

    static constexpr auto describe() {
        using R = CompanionGuidanceMessage;
        using namespace coding;
        return record<R>(required("messageId", &R::messageId), defaulted("commandId", &R::commandId),
                         defaulted("userSid", &R::userSid),
                         defaulted("category", &R::category, [] { return std::string("nudge"); }),
                         defaulted("title", &R::title), defaulted("body", &R::body),
                         defaulted("suggestedActions", &R::suggestedActions), defaulted("urgent", &R::urgent),
                         required("createdAtUtc", &R::createdAtUtc));
    }
};

// The daemon's verdict on one visited web host; the extension quotes `decisionId` back.
struct CompanionWebVerdict {
    std::string host{};
    std::string trackingKey{};
    std::string action{};
    std::optional<std::int64_t> remainingSeconds{};
    std::string message{};
    std::optional<std::string> decisionId{};

    bool operator==(const CompanionWebVerdict&) const = default;

    static constexpr auto describe() {
        using R = CompanionWebVerdict;
        using namespace coding;
        return record<R>(required("host", &R::host), required("trackingKey", &R::trackingKey),
                         required("action", &R::action), optional("remainingSeconds", &R::remainingSeconds),
                         required("message", &R::message), optional("decisionId", &R::decisionId));
    }
};

}  // namespace norvale::contracts
