#pragma once
// One pending parent command as the command appliers see it, and the result pair every applier
// gives back for the command's acknowledgement.

#include <map>
#include <optional>
#include <string>

namespace norvale::daemon {

// The payload with every JSON value rendered as text (true as "true", numbers as their decimal
// text, arrays and objects as compact JSON); nulls are dropped.
using RemoteCommandPayload = std::map<std::string, std::string>;

struct RemoteCommandEnvelope {
    std::string id{};
    std::string type{};                            // as received
    std::optional<RemoteCommandPayload> payload{};  // absent counts as empty

    bool operator==(const RemoteCommandEnvelope&) const = default;
};

// "applied", "ignored", "rejected", "failed" or "skipped", and a message for the parent.
struct RemoteCommandReply {
    std::string result{};
    std::string message{};

    bool operator==(const RemoteCommandReply&) const = default;
};

}  // namespace norvale::daemon
