#include "core/engine/process_stop.hpp"

#include "core/engine/processing_results.hpp"

namespace norvale::policy {

ProcessingResult handle_process_stopped(PolicyCore& core, std::string_view event_id,
                                        const ProcessStoppedPayload& payload, Instant now,
                                        std::int32_t offset_minutes) {
    bool changed = core.apply_leases(now, offset_minutes);
    changed = core.apply_paused_leases(now, offset_minutes) || changed;
    changed = core.remove_active_process(payload.process_id, now) || changed;
    return processing_result(core.policy().policy_revision, event_id, true, Disposition::applied, changed, changed,
                             "allowed_tracking_started", {});
}

}  // namespace norvale::policy
