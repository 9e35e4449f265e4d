#pragma once
// An event's payload read into the record its event type selects.

#include <expected>
#include <string_view>
#include <variant>

#include "doc/error.hpp"
#include "doc/held_value.hpp"
#include "doc/json.hpp"
#include "model/event_envelope.hpp"
#include "model/event_payloads.hpp"
#include "model/process_event_payloads.hpp"

namespace norvale::policy {

// The four session events share SessionActivityPayload; the event type tells them apart. The two
// process events are held already turned into descriptors.
using EventPayload =
    std::variant<TimerTickPayload, StartedProcessEvent, ProcessStoppedPayload, SnapshotBatchEvent,
                 SessionActivityPayload, RequestMoreTimePayload, RemoteUsageObservedPayload,
                 ForegroundAppChangedPayload, GroupVisibilityChangedPayload, EnforcementResultPayload>;

// Reads `payload` into the record of `type`. The engine's configured `device_id` and `platform`
// fill what a process payload leaves out. A payload that is not an object or array, lacks a
// required key, holds a wrongly typed value or is an array of the wrong length fails with the
// reader's text.
std::expected<EventPayload, doc::DocError> read_event_payload(EventType type, doc::Json payload,
                                                             std::string_view device_id, std::string_view platform);

// The same for a payload as its envelope holds it: one held as plain text is read straight from it
// where its record has a reader for that, and otherwise as the value its text gives.
std::expected<EventPayload, doc::DocError> read_event_payload(EventType type, doc::HeldValue payload,
                                                             std::string_view device_id, std::string_view platform);

}  // namespace norvale::policy
