#pragma once
// "event": one observation reported by the host, with its payload held (as a JSON value, or as its
// plain text) until its event type selects the record it is read into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "doc/held_value.hpp"
#include "doc/json.hpp"
#include "doc/record.hpp"

namespace norvale::policy {

struct EventEnvelope {
    std::uint32_t schema_version = 0;            // must be 1
    std::string type;                            // must be "event"
    std::string event_id;                        // returned in the processing result
    std::string event_type;                      // selects the payload record; see EventType
    std::string source;                          // sequence numbers are compared per source
    std::optional<std::int64_t> sequence_number;  // none exempts the event from the staleness rule
    std::string occurred_at_utc;                 // RFC 3339, parsed after reading
    std::int32_t local_offset_minutes = 0;       // the sender's offset; decides the usage date
    doc::HeldValue payload;                      // any value, null included; repeated keys: last wins

    static constexpr auto describe() {
        using R = EventEnvelope;
        return doc::record<R>("EventEnvelope", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::required("event_id", &R::event_id),
                              doc::required("event_type", &R::event_type), doc::required("source", &R::source),
                              doc::optional("sequence_number", &R::sequence_number),
                              doc::required("occurred_at_utc", &R::occurred_at_utc),
                              doc::required("local_offset_minutes", &R::local_offset_minutes),
                              doc::required("payload", &R::payload));
    }
    bool operator==(const EventEnvelope&) const = default;
};

// The thirteen kinds of event the engine handles.
enum class EventType {
    timer_tick,
    process_started,
    process_stopped,
    process_snapshot_batch,
    session_locked,
    session_unlocked,
    session_idle_started,
    session_idle_ended,
    request_more_time,
    remote_usage_observed,
    foreground_app_changed,
    group_visibility_changed,
    enforcement_result,
};

constexpr auto describe_enum(EventType) {
    using E = EventType;
    return doc::enumeration<E>("EventType", {{E::timer_tick, "timer_tick"},
                                             {E::process_started, "process_started"},
                                             {E::process_stopped, "process_stopped"},
                                             {E::process_snapshot_batch, "process_snapshot_batch"},
                                             {E::session_locked, "session_locked"},
                                             {E::session_unlocked, "session_unlocked"},
                                             {E::session_idle_started, "session_idle_started"},
                                             {E::session_idle_ended, "session_idle_ended"},
                                             {E::request_more_time, "request_more_time"},
                                             {E::remote_usage_observed, "remote_usage_observed"},
                                             {E::foreground_app_changed, "foreground_app_changed"},
                                             {E::group_visibility_changed, "group_visibility_changed"},
                                             {E::enforcement_result, "enforcement_result"}});
}

// The event type named by `text`, compared byte for byte (no trimming, case counts); none when the
// text names no event type.
constexpr std::optional<EventType> event_type_from_text(std::string_view text) {
    return doc::enum_from_text<EventType>(text);
}

}  // namespace norvale::policy
