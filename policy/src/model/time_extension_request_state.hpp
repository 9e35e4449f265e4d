#pragma once
// The engine's record of one child's request for more time, and its form in a snapshot.

#include <cstdint>
#include <optional>
#include <string>

#include "model/snapshot_usage_records.hpp"
#include "model/time_extension_status.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

struct TimeExtensionRequestState {
    std::string subject_platform_id;
    std::string request_id;
    std::string tracking_key;
    std::string display_name;
    std::int32_t requested_minutes = 0;
    Instant requested_at;
    TimeExtensionRequestStatus status = TimeExtensionRequestStatus::pending;
    std::optional<std::string> request_message;
    std::int32_t granted_minutes = 0;
    std::optional<Instant> decided_at;
    std::optional<std::string> decision_message;

    bool operator==(const TimeExtensionRequestState&) const = default;
};

// The request as a snapshot carries it: instants in the engine's UTC form, granted minutes only
// when more than zero.
SnapshotTimeExtensionRequest to_snapshot_request(const TimeExtensionRequestState& request);

}  // namespace norvale::policy
