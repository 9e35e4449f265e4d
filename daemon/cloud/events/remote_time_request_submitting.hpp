#pragma once
// What the companion's time-request relay needs of the cloud client: a fresh usage upload before a
// child's request for more time, and the submission of the request itself.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon {

// The submission's outcome: "created", "created_without_id", "rejected", "child_not_linked",
// "transport_failed", "no_session", "remote_disabled" or "missing_base_url", with what the service
// answered.
struct RemoteTimeRequestResult {
    std::string outcome{};
    std::optional<std::int64_t> statusCode{};
    std::optional<std::string> requestId{};  // the service's id of a created request
    std::optional<std::string> childId{};    // the service's child the request was made for
    std::optional<std::string> reason{};

    bool operator==(const RemoteTimeRequestResult&) const = default;
};

// Why a usage upload did not happen: a snake_case code and a readable message.
struct RemoteUsageUploadError {
    std::string code;
    std::string message;
};

class RemoteTimeRequestSubmitting {
public:
    virtual ~RemoteTimeRequestSubmitting() = default;

    // Uploads the usage and status of every bound child. May block on the network.
    virtual std::expected<void, RemoteUsageUploadError> uploadUsageAndStatus() = 0;

    // Asks the service for `requestedMinutes` more minutes of `trackingKey` (target kind "device"
    // or "global") for the child of `subjectPlatformId`. Never fails: every failure is an outcome.
    // May block on the network.
    virtual RemoteTimeRequestResult submitTimeRequest(std::string_view subjectPlatformId, std::string_view targetKind,
                                                      std::string_view trackingKey,
                                                      std::int64_t requestedMinutes) = 0;
};

}  // namespace norvale::daemon
