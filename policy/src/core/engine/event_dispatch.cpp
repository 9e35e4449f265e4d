#include "core/engine/event_dispatch.hpp"

#include "core/engine/not_available.hpp"
#include "core/engine/process_batch.hpp"
#include "core/engine/process_start.hpp"
#include "core/engine/process_stop.hpp"
#include "core/engine/processing_results.hpp"

namespace norvale::policy {
namespace {

// PLACEHOLDER for the handlers that are not in this build yet: the event has passed every check
// (its source's sequence number is taken) and is then refused, so that no caller mistakes it for
// handled. Each entry below names the handler and the arguments it is to be given.
std::expected<ProcessingResult, Error> handler_not_built(std::string_view handler) {
    return std::unexpected(operation_not_available(handler));
}

ProcessingResult acknowledge_enforcement_result(const PolicyCore& core, std::string_view event_id) {
    return processing_result(core.policy().policy_revision, event_id, true, Disposition::applied, false, false,
                             "allowed_tracking_started", {});
}

}  // namespace

std::expected<ProcessingResult, Error> dispatch_event(PolicyCore& core, std::string_view event_id,
                                                      std::int32_t local_offset_minutes, CheckedEvent event) {
    switch (event.type) {
        case EventType::timer_tick:  // (event id, TimerTickPayload::tick_reason, instant, offset)
            return handler_not_built("handle_timer_tick");
        case EventType::process_started:
            return handle_process_started(core, event_id, std::get<StartedProcessEvent>(std::move(event.payload)),
                                          event.occurred_at, local_offset_minutes);
        case EventType::process_stopped:
            return handle_process_stopped(core, event_id, std::get<ProcessStoppedPayload>(event.payload),
                                          event.occurred_at, local_offset_minutes);
        case EventType::process_snapshot_batch:
            return handle_process_snapshot_batch(core, event_id, std::get<SnapshotBatchEvent>(event.payload),
                                                 event.occurred_at, local_offset_minutes);
        case EventType::session_locked:    // (event id, SessionActivityPayload, instant, offset, locked)
        case EventType::session_unlocked:  // the same, unlocked
            return handler_not_built("handle_session_lock_changed");
        case EventType::session_idle_started:  // (event id, SessionActivityPayload, instant, offset, started)
        case EventType::session_idle_ended:    // the same, ended
            return handler_not_built("handle_session_idle_changed");
        case EventType::request_more_time:  // (event id, RequestMoreTimePayload, instant)
            return handler_not_built("handle_request_more_time");
        case EventType::remote_usage_observed:  // (event id, RemoteUsageObservedPayload)
            return handler_not_built("handle_remote_usage_observed");
        case EventType::foreground_app_changed:  // (event id, ForegroundAppChangedPayload, instant, offset)
            return handler_not_built("handle_foreground_app_changed");
        case EventType::group_visibility_changed:  // (event id, GroupVisibilityChangedPayload, instant, offset)
            return handler_not_built("handle_group_visibility_changed");
        case EventType::enforcement_result:
            return acknowledge_enforcement_result(core, event_id);
    }
    return handler_not_built("an unknown event type");
}

}  // namespace norvale::policy
