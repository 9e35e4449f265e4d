#pragma once
// "status_snapshot": how one child stands on each of its time limits at one moment, and the
// child's requests for more time. Keys that carry nothing are left out, never written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/record.hpp"
#include "model/time_extension_status.hpp"
#include "model/usage_time_breakdown.hpp"

namespace norvale::policy {

// A target's usage of the day: accounted, still running and their sum.
struct UsageSummary {
    UsageTimeBreakdown persisted;  // written to the usage bucket
    UsageTimeBreakdown live;       // running since the session's cursor, not yet written
    UsageTimeBreakdown total;      // persisted + live
    std::int32_t billable_seconds = 0;  // the total's components that the limit bills

    static constexpr auto describe() {
        using R = UsageSummary;
        return doc::record<R>("UsageSummary", doc::required("persisted", &R::persisted),
                              doc::required("live", &R::live), doc::required("total", &R::total),
                              doc::required("billable_seconds", &R::billable_seconds));
    }
    bool operator==(const UsageSummary&) const = default;
};

// One time limit of the child.
struct StatusTarget {
    std::string target_kind;   // "screen_time" or the limit's own kind
    std::string tracking_key;
    std::string display_name;
    // "active", "idle", "blocked", "blocked_override", "blocked_schedule" or "temporary_unlock"
    std::string state;
    std::string reason_code;
    std::int32_t daily_limit_seconds = 0;
    std::int32_t remaining_seconds = 0;  // 0 to the daily limit
    UsageSummary usage;
    std::int32_t active_runtime_count = 0;
    std::vector<std::int32_t> active_runtime_ids;       // ascending; only when asked for
    std::optional<std::string> temporary_unlock_until;  // the rule's own unlock end, RFC 3339

    static constexpr auto describe() {
        using R = StatusTarget;
        return doc::record<R>("StatusTarget", doc::required("target_kind", &R::target_kind),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::required("display_name", &R::display_name), doc::required("state", &R::state),
                              doc::required("reason_code", &R::reason_code),
                              doc::required("daily_limit_seconds", &R::daily_limit_seconds),
                              doc::required("remaining_seconds", &R::remaining_seconds),
                              doc::required("usage", &R::usage),
                              doc::required("active_runtime_count", &R::active_runtime_count),
                              doc::omitted_when_empty("active_runtime_ids", &R::active_runtime_ids),
                              doc::omitted_when_empty("temporary_unlock_until", &R::temporary_unlock_until));
    }
    bool operator==(const StatusTarget&) const = default;
};

// One request of the child for more time, with its decision when there is one.
struct StatusTimeExtensionRequest {
    std::string request_id;
    std::string tracking_key;
    std::string display_name;
    std::int32_t requested_minutes = 0;
    std::string requested_at_utc;
    TimeExtensionRequestStatus status = TimeExtensionRequestStatus::pending;
    std::optional<std::string> request_message;
    std::optional<std::int32_t> granted_minutes;  // only when above 0
    std::optional<std::string> decided_at_utc;
    std::optional<std::string> decision_message;

    static constexpr auto describe() {
        using R = StatusTimeExtensionRequest;
        return doc::record<R>("StatusTimeExtensionRequest", doc::required("request_id", &R::request_id),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::required("display_name", &R::display_name),
                              doc::required("requested_minutes", &R::requested_minutes),
                              doc::required("requested_at_utc", &R::requested_at_utc),
                              doc::required("status", &R::status),
                              doc::omitted_when_empty("request_message", &R::request_message),
                              doc::omitted_when_empty("granted_minutes", &R::granted_minutes),
                              doc::omitted_when_empty("decided_at_utc", &R::decided_at_utc),
                              doc::omitted_when_empty("decision_message", &R::decision_message));
    }
    bool operator==(const StatusTimeExtensionRequest&) const = default;
};

struct StatusSnapshot {
    std::uint32_t schema_version = 1;
    std::string type = "status_snapshot";
    std::string generated_at_utc;     // the query's moment, RFC 3339 in UTC
    std::string subject_platform_id;  // the query's, unchanged
    std::int64_t policy_revision = 0;
    std::vector<StatusTarget> targets;
    std::vector<StatusTimeExtensionRequest> time_extension_requests;  // newest first

    static constexpr auto describe() {
        using R = StatusSnapshot;
        return doc::record<R>("StatusSnapshot", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::required("generated_at_utc", &R::generated_at_utc),
                              doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::required("policy_revision", &R::policy_revision),
                              doc::required("targets", &R::targets),
                              doc::required("time_extension_requests", &R::time_extension_requests));
    }
    bool operator==(const StatusSnapshot&) const = default;
};

}  // namespace norvale::policy
