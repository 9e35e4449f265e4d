#include "model/time_extension_request_state.hpp"

namespace norvale::policy {

SnapshotTimeExtensionRequest to_snapshot_request(const TimeExtensionRequestState& request) {
    SnapshotTimeExtensionRequest out;
    out.subject_platform_id = request.subject_platform_id;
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
    return out;
}

}  // namespace norvale::policy
