#pragma once
// Parent guidance between the cloud client and the companion relay: the client hands each guidance
// message it receives to a sink, and the relay hands each answer of the child back to the client
// to acknowledge to the service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/contracts/companion_answer_records.hpp"

namespace norvale::daemon {

// How an acknowledgement went: "acknowledged" (the service took it), "rejected" (the service
// answered with another status), "failed" (no answer) or "skipped" (not sent), with the HTTP
// status when the service answered and a reason when there is one.
struct RemoteGuidanceAckResult {
    std::string status{};
    std::optional<std::int64_t> statusCode{};
    std::optional<std::string> reason{};

    bool operator==(const RemoteGuidanceAckResult&) const = default;
};

// Tells the service how the child answered a guidance message.
class RemoteGuidanceAcknowledging {
public:
    virtual ~RemoteGuidanceAcknowledging() = default;

    // `action` is "responded" or "dismissed"; `selectedResponse` is the child's reply, absent for
    // a dismissal. Never fails: every failure is a result. May block on the network; safe from any
    // thread.
    virtual RemoteGuidanceAckResult acknowledgeGuidance(std::string_view messageId, std::string_view action,
                                                        const std::optional<std::string>& selectedResponse) = 0;
};

// Takes a guidance message that the parent sent to a child.
class RemoteGuidanceSink {
public:
    virtual ~RemoteGuidanceSink() = default;

    // Never fails; safe from any thread.
    virtual void deliver(contracts::CompanionGuidanceMessage message) = 0;
};

}  // namespace norvale::daemon
