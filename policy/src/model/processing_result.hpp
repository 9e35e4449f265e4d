#pragma once
// "processing_result": the engine's answer to every event and tick, with the actions the host must
// carry out. The engine only writes these documents; the host reads them back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/record.hpp"

namespace norvale::policy {

// One thing the engine asks of the host. The six leading fields are always written; every later one
// is written only when it carries something (a list with elements, a value that is present).
struct ActionRequest {
    std::string action_id;    // "act-<n>", counted per engine
    std::string action_type;  // "terminate_processes", "web_soft_block", "emit_notification", ...
    std::string subject_platform_id;
    std::string tracking_key;  // the app, group, screen or web target
    std::string display_name;
    std::string reason_code;
    std::vector<std::int32_t> process_ids;  // the processes to end; termination requests only
    std::optional<std::string> notification_kind;
    std::optional<std::int32_t> remaining_seconds;
    std::optional<std::string> message;
    std::optional<std::string> normalized_path;  // executable path of a candidate record
    std::optional<std::string> recheck_at_utc;   // set by no action this engine builds
    std::optional<std::string> request_id;       // the request for more time a notification reports on
    std::optional<std::int32_t> requested_minutes;
    std::optional<std::int32_t> granted_minutes;

    static constexpr auto describe() {
        using R = ActionRequest;
        return doc::record<R>("ActionRequest", doc::required("action_id", &R::action_id),
                              doc::required("action_type", &R::action_type),
                              doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::required("display_name", &R::display_name),
                              doc::required("reason_code", &R::reason_code),
                              doc::omitted_when_empty("process_ids", &R::process_ids),
                              doc::omitted_when_empty("notification_kind", &R::notification_kind),
                              doc::omitted_when_empty("remaining_seconds", &R::remaining_seconds),
                              doc::omitted_when_empty("message", &R::message),
                              doc::omitted_when_empty("normalized_path", &R::normalized_path),
                              doc::omitted_when_empty("recheck_at_utc", &R::recheck_at_utc),
                              doc::omitted_when_empty("request_id", &R::request_id),
                              doc::omitted_when_empty("requested_minutes", &R::requested_minutes),
                              doc::omitted_when_empty("granted_minutes", &R::granted_minutes));
    }
    bool operator==(const ActionRequest&) const = default;
};

// What became of an event or tick.
enum class Disposition {
    applied,   // taken into account
    ignored,   // well-formed, but nothing to act on; the reason code begins with "ignored"
    rejected,  // stale: its sequence number was not newer than its source's last one
};

constexpr auto describe_enum(Disposition) {
    using D = Disposition;
    return doc::enumeration<D>("Disposition",
                               {{D::applied, "applied"}, {D::ignored, "ignored"}, {D::rejected, "rejected"}});
}

struct ProcessingResult {
    std::uint32_t schema_version = 1;
    std::string type = "processing_result";
    bool accepted = true;  // false only for a stale event
    Disposition disposition = Disposition::applied;
    std::string event_id;        // the event's, or "tick"
    bool state_changed = false;  // the engine's runtime state changed
    bool snapshot_dirty = false;  // a snapshot exported before this call is out of date
    std::int64_t policy_revision = 0;  // of the policy in force; 0 before the first one
    std::string primary_reason_code;
    std::vector<std::string> reason_codes;  // the primary one first
    std::vector<ActionRequest> actions;     // in the order the host carries them out

    static constexpr auto describe() {
        using R = ProcessingResult;
        return doc::record<R>("ProcessingResult", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::required("accepted", &R::accepted),
                              doc::required("disposition", &R::disposition), doc::required("event_id", &R::event_id),
                              doc::required("state_changed", &R::state_changed),
                              doc::required("snapshot_dirty", &R::snapshot_dirty),
                              doc::required("policy_revision", &R::policy_revision),
                              doc::required("primary_reason_code", &R::primary_reason_code),
                              doc::required("reason_codes", &R::reason_codes), doc::required("actions", &R::actions));
    }
    bool operator==(const ProcessingResult&) const = default;
};

}  // namespace norvale::policy
