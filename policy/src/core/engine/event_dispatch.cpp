#include "core/engine/event_dispatch.hpp"

#include "core/engine/more_time_requests.hpp"
#include "core/engine/not_available.hpp"
#include "core/engine/processing_results.hpp"
#include "core/engine/session_events.hpp"
#include "core/engine/timer_tick.hpp"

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
        case EventType::timer_tick:
            return handle_timer_tick(core, event_id, std::get<TimerTickPayload>(event.payload).tick_reason,
                                     event.occurred_at, local_offset_minutes);
        case EventType::process_started:  // (event id, StartedProcessEvent, instant, offset)
            return handler_not_built("handle_process_started");
        case EventType::process_stopped:  // (event id, ProcessStoppedPayload, instant, offset)
            return handler_not_built("handle_process_stopped");
        case EventType::process_snapshot_batch:  // (event id, SnapshotBatchEvent, instant, offset)
            return handler_not_built("handle_process_snapshot_batch");
        case EventType::session_locked:
        case EventType::session_unlocked:
            return handle_session_lock_changed(core, event_id, std::get<SessionActivityPayload>(event.payload),
                                               event.occurred_at, local_offset_minutes,
                                               event.type == EventType::session_locked);
        case EventType::session_idle_started:
        case EventType::session_idle_ended:
            return handle_session_idle_changed(core, event_id, std::get<SessionActivityPayload>(event.payload),
                                               event.occurred_at, local_offset_minutes,
                                               event.type == EventType::session_idle_started);
        case EventType::request_more_time:
            return handle_request_more_time(core, event_id, std::get<RequestMoreTimePayload>(event.payload),
                                            event.occurred_at);
        case EventType::remote_usage_observed:
            return handle_remote_usage_observed(core, event_id, std::get<RemoteUsageObservedPayload>(event.payload));
        case EventType::foreground_app_changed:
            return handle_foreground_app_changed(core, event_id, std::get<ForegroundAppChangedPayload>(event.payload),
                                                 event.occurred_at, local_offset_minutes);
        case EventType::group_visibility_changed:
            return handle_group_visibility_changed(core, event_id,
                                                   std::get<GroupVisibilityChangedPayload>(event.payload),
                                                   event.occurred_at, local_offset_minutes);
        case EventType::enforcement_result:
            return acknowledge_enforcement_result(core, event_id);
    }
    return handler_not_built("an unknown event type");
}

}  // namespace norvale::policy
