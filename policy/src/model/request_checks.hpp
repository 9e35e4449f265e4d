#pragma once
// The checks the C interface and the engine make on each request document, in their fixed order:
// reading, schema version, type, and then what each document needs parsed. The first that fails
// decides the return code and the error; nothing of a refused request is kept.

#include <expected>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "model/core_config.hpp"
#include "model/core_snapshot.hpp"
#include "model/event_envelope.hpp"
#include "model/event_payload.hpp"
#include "model/policy_bundle.hpp"
#include "model/status_query.hpp"
#include "model/tick_request.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// The return codes of the C functions that these checks decide.
namespace return_code {
inline constexpr int ok = 0;
inline constexpr int create_failed = 1;            // norvale_core_create: refused by the engine
inline constexpr int config_unreadable = 2;        // norvale_core_create: the document did not read
inline constexpr int config_schema_unsupported = 3;
inline constexpr int policy_failed = 4;            // norvale_core_replace_policy
inline constexpr int event_failed = 5;             // norvale_core_submit_event and norvale_core_tick
inline constexpr int import_failed = 6;            // norvale_core_import_snapshot
inline constexpr int query_failed = 7;             // norvale_core_query_status
}  // namespace return_code

// A refused request: what the C function returns and the error document it writes.
struct RequestRefusal {
    int return_code = 0;
    Error error;

    bool operator==(const RequestRefusal&) const = default;
};

// "core_config", first part (the C interface's): reads the document and checks its schema version.
std::expected<CoreConfigRequest, RequestRefusal> read_core_config(std::string_view bytes);

// "core_config", second part (the engine's constructor): checks the type and the day reset time and
// gives the configuration the engine keeps: thresholds cleaned, a missing lease made the default and
// the lease held within [0, CoreConfig::kMaxLeaseSeconds].
std::expected<CoreConfig, RequestRefusal> check_core_config_request(const CoreConfigRequest& request);

// read_core_config, then check_core_config_request.
std::expected<CoreConfig, RequestRefusal> check_core_config(std::string_view bytes);

// A policy bundle: parses it (a repeated key keeps its last value), checks that "schema_version" is an
// integer from 0 to 2^32 - 1 and then that it is 1, and reads the bundle in its dialect. "type" and
// "policy_updated_at" are the engine's to check.
std::expected<PolicyBundleDocument, RequestRefusal> check_policy_bundle(std::string_view bytes);

// "event", first part (the C interface's): reads the document and checks its schema version.
std::expected<EventEnvelope, RequestRefusal> read_event_request(std::string_view bytes);

// "event", second part (the engine's, after the time-based releases that every event runs first):
// "type" must be exactly "event". The staleness rule (EventSequenceTracker) comes next, then
// check_event_content.
std::optional<RequestRefusal> check_event_type(const EventEnvelope& envelope);

// An event whose timestamp, type and payload have passed their checks.
struct CheckedEvent {
    Instant occurred_at;
    EventType type = EventType::timer_tick;
    EventPayload payload;
};

// "event", after the staleness rule: parses "occurred_at_utc", finds the event type and reads the
// payload into its record; `device_id` and `platform` are the engine's configured ones. The payload
// is moved out of the envelope.
std::expected<CheckedEvent, RequestRefusal> check_event_content(EventEnvelope& envelope,
                                                                std::string_view device_id,
                                                                std::string_view platform);

struct CheckedTick {
    TickRequest request;
    Instant occurred_at;
};

// "tick_request": reads it and checks its schema version, type and timestamp.
std::expected<CheckedTick, RequestRefusal> check_tick_request(std::string_view bytes);

struct CheckedStatusQuery {
    StatusQueryRequest request;
    Instant occurred_at;
};

// "status_query": reads it and checks its schema version, type and timestamp.
std::expected<CheckedStatusQuery, RequestRefusal> check_status_query(std::string_view bytes);

// "core_snapshot": reads it, checks its schema version and type, and parses every runtime timestamp
// in document order (normalize_snapshot_timestamps). On success those timestamps are held in the form
// the engine writes, so importing and exporting again gives the same text.
std::expected<CoreSnapshot, RequestRefusal> check_core_snapshot(std::string_view bytes);

}  // namespace norvale::policy
