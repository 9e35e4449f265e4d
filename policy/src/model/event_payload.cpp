#include "model/event_payload.hpp"

#include <utility>

#include "doc/document.hpp"

namespace norvale::policy {
namespace {

template <class Record>
std::expected<EventPayload, doc::DocError> read_payload_as(doc::Json& payload) {
    auto record = doc::read_tree_taking<Record>(payload);
    if (!record) return std::unexpected(std::move(record.error()));
    return EventPayload{std::move(*record)};
}

template <class Event>
std::expected<EventPayload, doc::DocError> wrap(std::expected<Event, doc::DocError> event) {
    if (!event) return std::unexpected(std::move(event.error()));
    return EventPayload{std::move(*event)};
}

}  // namespace

std::expected<EventPayload, doc::DocError> read_event_payload(EventType type, doc::Json payload,
                                                             std::string_view device_id, std::string_view platform) {
    switch (type) {
        case EventType::timer_tick: return read_payload_as<TimerTickPayload>(payload);
        case EventType::process_started: return wrap(parse_started_process_event(std::move(payload), device_id, platform));
        case EventType::process_stopped: return read_payload_as<ProcessStoppedPayload>(payload);
        case EventType::process_snapshot_batch: return wrap(parse_snapshot_batch_event(std::move(payload), device_id, platform));
        case EventType::session_locked:
        case EventType::session_unlocked:
        case EventType::session_idle_started:
        case EventType::session_idle_ended: return read_payload_as<SessionActivityPayload>(payload);
        case EventType::request_more_time: return read_payload_as<RequestMoreTimePayload>(payload);
        case EventType::remote_usage_observed: return read_payload_as<RemoteUsageObservedPayload>(payload);
        case EventType::foreground_app_changed: return read_payload_as<ForegroundAppChangedPayload>(payload);
        case EventType::group_visibility_changed: return read_payload_as<GroupVisibilityChangedPayload>(payload);
        case EventType::enforcement_result: return read_payload_as<EnforcementResultPayload>(payload);
    }
    return std::unexpected(doc::DocError{"unsupported event_type"});
}

std::expected<EventPayload, doc::DocError> read_event_payload(EventType type, doc::HeldValue payload,
                                                             std::string_view device_id, std::string_view platform) {
    // A sweep's batch is the one payload large enough for its tree to cost more than its reading.
    if (!payload.text.empty() && type == EventType::process_snapshot_batch) {
        if (auto batch = read_plain_snapshot_batch_event(payload.text, device_id, platform)) {
            return EventPayload{std::move(*batch)};
        }
    }
    return read_event_payload(type, payload.take_value(), device_id, platform);
}

}  // namespace norvale::policy
