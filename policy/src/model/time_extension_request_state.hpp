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

// Fills the fields that the snapshot's and the status's forms of a request share: instants in the
// engine's UTC form, granted minutes only when more than zero.
template <class Form>
void fill_request_form(const TimeExtensionRequestState& request, Form& out) {
    out.request_id = request.request_id;
    out.tracking_key = request.tracking_key;
    out.display_name = request.display_name;
    out.requested_minutes = request.requested_minutes;
    out.requested_at_utc = format_utc(request.requested_at);
    out.status = request.status;
    out.request_message = request.request_message;
    if (request.granted_minutes > 0) out.granted_minutes = request.granted_minutes;
    if (request.decided_at) out.decided_at_utc = format_utc(*request.decided_at);
    out.decision_message = request.decision_message;
}

// The request as a snapshot carries it, its subject included.
SnapshotTimeExtensionRequest to_snapshot_request(const TimeExtensionRequestState& request);

}  // namespace norvale::policy
