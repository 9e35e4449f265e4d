#include "model/time_extension_request_state.hpp"

namespace norvale::policy {

SnapshotTimeExtensionRequest to_snapshot_request(const TimeExtensionRequestState& request) {
    SnapshotTimeExtensionRequest out;
    out.subject_platform_id = request.subject_platform_id;
    fill_request_form(request, out);
    return out;
}

}  // namespace norvale::policy
