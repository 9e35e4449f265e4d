#include "core/engine/processing_results.hpp"

#include <string>
#include <utility>

#include "core/engine/actions.hpp"

namespace norvale::policy {

ProcessingResult processing_result(std::int64_t policy_revision, std::string_view event_id, bool accepted,
                                   Disposition disposition, bool state_changed, bool snapshot_dirty,
                                   std::string_view primary_reason_code, std::vector<ActionRequest> actions) {
    ProcessingResult result;
    result.accepted = accepted;
    result.disposition = disposition;
    result.event_id = event_id;
    result.state_changed = state_changed;
    result.snapshot_dirty = snapshot_dirty;
    result.policy_revision = policy_revision;
    result.primary_reason_code = primary_reason_code;
    result.reason_codes = {std::string(primary_reason_code)};
    result.actions = std::move(actions);
    return result;
}

ProcessingResult ignored_result(const PolicyCore& core, std::string_view event_id, std::string_view reason) {
    return processing_result(core.policy().policy_revision, event_id, true, Disposition::ignored, false, false, reason,
                             {});
}

ProcessingResult finalize_processing_result(PolicyCore& core, ProcessingResult result) {
    auto pending = std::exchange(core.runtime().pending_child_notifications, {});
    if (pending.empty()) return result;
    for (const QueuedChildNotification& entry : pending) {
        result.actions.push_back(queued_notification_action(core, entry));
    }
    result.state_changed = true;
    result.snapshot_dirty = true;
    return result;
}

}  // namespace norvale::policy
