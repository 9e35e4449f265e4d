#pragma once
// Tells the service how the child answered a parent's guidance message, over the cloud client's
// session and authenticated exchange: what the guidance relay reaches the service by.

#include <optional>
#include <string>
#include <string_view>

#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/events/remote_guidance.hpp"

namespace norvale::daemon {

class RemoteGuidanceAcknowledgement final : public RemoteGuidanceAcknowledging {
public:
    // `client` must outlive this.
    explicit RemoteGuidanceAcknowledgement(RemoteSyncClient& client) : client_(client) {}

    // POST "v1/devices/{device}/guidance/{message}/ack" with {"action", "selected_response"}.
    // "skipped" when sync is off, no base address or no session (nothing sent); "failed" when no
    // answer came or the message id is "." or ".." (an id is always sent as one path segment);
    // otherwise "acknowledged" for a 2xx answer and "rejected" for any other, with the status.
    RemoteGuidanceAckResult acknowledgeGuidance(std::string_view messageId, std::string_view action,
                                                const std::optional<std::string>& selectedResponse) override;

private:
    RemoteSyncClient& client_;
};

}  // namespace norvale::daemon
