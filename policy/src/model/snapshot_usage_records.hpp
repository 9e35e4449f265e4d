#pragma once
// The snapshot's records of what the engine has counted and what it owes the child: usage, warnings
// given, blocks held, time-extension requests and queued notifications. Timestamps and usage dates
// are kept as the texts given; the engine parses the timestamps it needs when it imports a snapshot.

#include <cstdint>
#include <optional>
#include <string>

#include "doc/record.hpp"
#include "model/time_extension_status.hpp"
#include "model/usage_time_breakdown.hpp"

namespace norvale::policy {

// The usage one subject accumulated on one target during one usage date.
struct SnapshotUsageBucket {
    std::string subject_platform_id;
    std::string tracking_key;
    std::string usage_date;  // "YYYY-MM-DD"
    UsageTimeBreakdown usage;

    static constexpr auto describe() {
        using R = SnapshotUsageBucket;
        return doc::record<R>("SnapshotUsageBucket", doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::required("usage_date", &R::usage_date), doc::required("usage", &R::usage));
    }
    bool operator==(const SnapshotUsageBucket&) const = default;
};

// One warning threshold already acted on for a target on a usage date; one record per threshold.
struct SnapshotWarningState {
    std::string subject_platform_id;
    std::string tracking_key;
    std::string usage_date;
    std::int32_t threshold_seconds = 0;  // in seconds of remaining time

    static constexpr auto describe() {
        using R = SnapshotWarningState;
        return doc::record<R>("SnapshotWarningState", doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::required("usage_date", &R::usage_date),
                              doc::required("threshold_seconds", &R::threshold_seconds));
    }
    bool operator==(const SnapshotWarningState&) const = default;
};

// A target held as blocked for a subject on a usage date.
struct SnapshotBlockedState {
    std::string subject_platform_id;
    std::string tracking_key;
    std::string usage_date;

    static constexpr auto describe() {
        using R = SnapshotBlockedState;
        return doc::record<R>("SnapshotBlockedState", doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::required("usage_date", &R::usage_date));
    }
    bool operator==(const SnapshotBlockedState&) const = default;
};

// A child's request for more time on a target, with its decision.
struct SnapshotTimeExtensionRequest {
    std::string subject_platform_id;
    std::string request_id;
    std::string tracking_key;
    std::string display_name;
    std::int32_t requested_minutes = 0;
    std::string requested_at_utc;  // RFC 3339
    TimeExtensionRequestStatus status = TimeExtensionRequestStatus::pending;
    std::optional<std::string> request_message;
    std::optional<std::int32_t> granted_minutes;
    std::optional<std::string> decided_at_utc;  // RFC 3339
    std::optional<std::string> decision_message;

    static constexpr auto describe() {
        using R = SnapshotTimeExtensionRequest;
        return doc::record<R>("SnapshotTimeExtensionRequest",
                              doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::required("request_id", &R::request_id),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::required("display_name", &R::display_name),
                              doc::required("requested_minutes", &R::requested_minutes),
                              doc::required("requested_at_utc", &R::requested_at_utc), doc::required("status", &R::status),
                              doc::optional("request_message", &R::request_message),
                              doc::optional("granted_minutes", &R::granted_minutes),
                              doc::optional("decided_at_utc", &R::decided_at_utc),
                              doc::optional("decision_message", &R::decision_message));
    }
    bool operator==(const SnapshotTimeExtensionRequest&) const = default;
};

// A notification the engine holds for delivery to the child. The reason code and kind are the
// engine's texts.
struct QueuedChildNotification {
    std::string subject_platform_id;
    std::string tracking_key;
    std::string display_name;
    std::string reason_code;
    std::string notification_kind;
    std::optional<std::int32_t> remaining_seconds;
    std::optional<std::string> message;
    std::optional<std::string> request_id;  // the time-extension request it answers
    std::optional<std::int32_t> requested_minutes;
    std::optional<std::int32_t> granted_minutes;

    static constexpr auto describe() {
        using R = QueuedChildNotification;
        return doc::record<R>("QueuedChildNotification", doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::required("display_name", &R::display_name),
                              doc::required("reason_code", &R::reason_code),
                              doc::required("notification_kind", &R::notification_kind),
                              doc::optional("remaining_seconds", &R::remaining_seconds),
                              doc::optional("message", &R::message), doc::optional("request_id", &R::request_id),
                              doc::optional("requested_minutes", &R::requested_minutes),
                              doc::optional("granted_minutes", &R::granted_minutes));
    }
    bool operator==(const QueuedChildNotification&) const = default;
};

}  // namespace norvale::policy
