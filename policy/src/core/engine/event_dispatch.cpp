#include "core/engine/event_dispatch.hpp"

#include <utility>
#include <variant>

#include "core/engine/more_time_requests.hpp"
#include "core/engine/not_available.hpp"
#include "core/engine/process_batch.hpp"
#include "core/engine/process_start.hpp"
#include "core/engine/process_stop.hpp"
#include "core/engine/processing_results.hpp"
#include "core/engine/session_events.hpp"
#include "core/engine/timer_tick.hpp"

namespace norvale::policy {
namespace {

// An event type this build does not know. Every type the reader accepts has a handler, so this is
// reached only should the two ever disagree; the event is then refused rather than taken as handled.
std::expected<ProcessingResult, Error> unknown_event_type() {
    return std::unexpected(operation_not_available("an unknown event type"));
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
        case EventType::process_started:
            return handle_process_started(core, event_id, std::get<StartedProcessEvent>(std::move(event.payload)),
                                          event.occurred_at, local_offset_minutes);
        case EventType::process_stopped:
            return handle_process_stopped(core, event_id, std::get<ProcessStoppedPayload>(event.payload),
                                          event.occurred_at, local_offset_minutes);
        case EventType::process_snapshot_batch:
            return handle_process_snapshot_batch(core, event_id, std::get<SnapshotBatchEvent>(std::move(event.payload)),
                                                 event.occurred_at, local_offset_minutes);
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
    return unknown_event_type();
}

}  // namespace norvale::policy
