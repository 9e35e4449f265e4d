#pragma once
// A parent's guidance message for a child, as it arrives in a "parent_guidance" command: read from
// the command's text payload and handed to the guidance relay, which queues it for the child.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/events/remote_command_envelope.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

class RemoteGuidanceSink;
class RemoteSyncDiagnosticsSink;

namespace ParentGuidanceCommand {

// Why a payload was refused.
struct Rejected {
    std::string reason;
    bool operator==(const Rejected&) const = default;
};

using Parsed = std::variant<contracts::CompanionGuidanceMessage, Rejected>;

// "message_id" and "subject_platform_id" are required (trimmed); "category" is trimmed, "nudge"
// when empty; "title" and "body" (else "message") are taken unchanged; "urgent" is true only for
// "true" in any case, untrimmed.
Parsed parse(std::string_view commandId, const RemoteCommandPayload& payload, contracts::Timestamp receivedAtUtc);

// The non-blank strings of a JSON array text, unchanged and in order; empty on any problem.
std::vector<std::string> suggestedActions(const std::optional<std::string>& text);

}  // namespace ParentGuidanceCommand

// Reads the command, hands the message to `sink` and records its receipt in `diagnostics` (when
// given). Without a sink the message cannot reach the child and the command fails.
RemoteCommandReply applyParentGuidance(const RemoteCommandEnvelope& command, RemoteGuidanceSink* sink,
                                       RemoteSyncDiagnosticsSink* diagnostics, contracts::Timestamp now);

}  // namespace norvale::daemon
