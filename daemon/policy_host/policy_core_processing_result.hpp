#pragma once
// The engine's answer to an event or a tick ("processing_result"): whether it took the event, what
// came of it and the actions the daemon must now carry out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// One action: "terminate_processes", "web_soft_block", "emit_notification",
// "record_path_permission_candidate" or "record_candidate".
struct PolicyCoreActionRequest {
    std::optional<std::string> actionId{};  // "act-1", "act-2", ... within one engine's life
    std::string actionType{};
    std::string subjectPlatformId{};
    std::string trackingKey{};
    std::string displayName{};
    std::string reasonCode{};
    std::optional<std::vector<std::int64_t>> processIds{};
    std::optional<std::string> notificationKind{};  // "blocked", "warning", "path_blocked", ...
    std::optional<std::int64_t> remainingSeconds{};
    std::optional<std::string> message{};
    std::optional<std::string> normalizedPath{};
    std::optional<contracts::Timestamp> recheckAtUtc{};

    static constexpr auto describe() {
        using R = PolicyCoreActionRequest;
        namespace c = contracts::coding;
        return c::record<R>(
            c::optional("actionId", &R::actionId), c::required("actionType", &R::actionType),
            c::required("subjectPlatformId", &R::subjectPlatformId), c::required("trackingKey", &R::trackingKey),
            c::required("displayName", &R::displayName), c::required("reasonCode", &R::reasonCode),
            c::optional("processIds", &R::processIds), c::optional("notificationKind", &R::notificationKind),
            c::optional("remainingSeconds", &R::remainingSeconds), c::optional("message", &R::message),
            c::optional("normalizedPath", &R::normalizedPath), c::optional("recheckAtUtc", &R::recheckAtUtc));
    }

    bool operator==(const PolicyCoreActionRequest&) const = default;
};

struct PolicyCoreProcessingResult {
    static constexpr std::string_view recordName = "PolicyCoreProcessingResult";

    std::optional<std::uint32_t> schemaVersion{};
    std::optional<std::string> type{};
    bool accepted = false;                    // false only for a stale event
    std::optional<std::string> disposition{};  // "applied", "ignored" or "rejected"
    std::optional<std::string> eventId{};     // the event's id; "tick" for a tick
    bool stateChanged = false;
    bool snapshotDirty = false;               // an exported snapshot would differ: store a new one
    std::int64_t policyRevision = 0;
    std::optional<std::string> primaryReasonCode{};
    std::optional<std::vector<std::string>> reasonCodes{};
    std::optional<std::vector<PolicyCoreActionRequest>> actions{};

    static constexpr auto describe() {
        using R = PolicyCoreProcessingResult;
        namespace c = contracts::coding;
        return c::record<R>(
            c::optional("schemaVersion", &R::schemaVersion), c::optional("type", &R::type),
            c::required("accepted", &R::accepted), c::optional("disposition", &R::disposition),
            c::optional("eventId", &R::eventId), c::required("stateChanged", &R::stateChanged),
            c::required("snapshotDirty", &R::snapshotDirty), c::required("policyRevision", &R::policyRevision),
            c::optional("primaryReasonCode", &R::primaryReasonCode), c::optional("reasonCodes", &R::reasonCodes),
            c::optional("actions", &R::actions));
    }

    bool operator==(const PolicyCoreProcessingResult&) const = default;
};

}  // namespace norvale::daemon
