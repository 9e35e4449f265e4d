#include "core/engine/more_time_requests.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/actions.hpp"
#include "core/engine/processing_results.hpp"
#include "core/policy/time_limit_lookup.hpp"
#include "util/keys.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

std::int32_t granted_minutes_i32(std::uint32_t minutes) {
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(minutes, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
}

// What a decision asks the record to hold.
struct DecidedRequest {
    const TimeExtensionDecision& decision;
    std::optional<Instant> stored_decided_at;  // the decision's time, else the bundle's
    std::int32_t granted_minutes;
};

bool record_matches(const TimeExtensionRequestState& record, const DecidedRequest& wanted) {
    const TimeExtensionDecision& decision = wanted.decision;
    return record.tracking_key == decision.tracking_key && record.display_name == decision.display_name &&
           record.status == decision.status && record.granted_minutes == wanted.granted_minutes &&
           record.decided_at == wanted.stored_decided_at && record.decision_message == decision.message;
}

QueuedChildNotification decision_notification(const TimeExtensionRequestState& record, const DecidedRequest& wanted) {
    const bool granted = wanted.decision.status == TimeExtensionRequestStatus::granted;
    QueuedChildNotification entry;
    entry.subject_platform_id = record.subject_platform_id;
    entry.tracking_key = record.tracking_key;
    entry.display_name = record.display_name;
    entry.reason_code = granted ? "time_extension_request_granted" : "time_extension_request_denied";
    entry.notification_kind = entry.reason_code;
    if (wanted.decision.message) {
        entry.message = *wanted.decision.message;
    } else if (granted) {
        entry.message = std::to_string(wanted.granted_minutes) + " minutes granted for " + record.display_name + ".";
    } else {
        entry.message = "More time request denied for " + record.display_name + ".";
    }
    entry.request_id = record.request_id;
    entry.requested_minutes = record.requested_minutes;
    if (granted) entry.granted_minutes = wanted.granted_minutes;
    return entry;
}

// Applies one decision; true when it changed the record.
bool apply_decision(PolicyCore& core, std::string_view subject, const TimeExtensionDecision& decision,
                    std::optional<Instant> updated_at) {
    const std::optional<Instant> stored_decided_at = decision.decided_at_utc ? decision.decided_at_utc : updated_at;
    const DecidedRequest wanted{decision, stored_decided_at, granted_minutes_i32(decision.granted_minutes)};

    auto& requests = core.runtime().time_extension_requests;
    const std::string key = build_request_key(subject, trim(decision.request_id));
    auto found = requests.find(key);
    if (found == requests.end()) {
        // A request the engine never saw (made elsewhere, or before its state was lost) starts as a
        // pending request of no minutes, asked for when it was decided.
        TimeExtensionRequestState created;
        created.subject_platform_id = subject;
        created.request_id = decision.request_id;
        created.tracking_key = decision.tracking_key;
        created.display_name = decision.display_name;
        created.requested_at = stored_decided_at.value_or(core.now());
        found = requests.emplace(key, std::move(created)).first;
    }
    TimeExtensionRequestState& record = found->second;

    // Every bundle repeats every decision: only one that says something new reaches the child.
    const bool notify = record.status != decision.status || record.granted_minutes != wanted.granted_minutes;
    if (record_matches(record, wanted)) return false;

    record.tracking_key = decision.tracking_key;
    record.display_name = decision.display_name;
    record.status = decision.status;
    record.granted_minutes = wanted.granted_minutes;
    record.decided_at = stored_decided_at;
    record.decision_message = decision.message;
    if (notify && decision.status != TimeExtensionRequestStatus::pending) {
        core.runtime().pending_child_notifications.push_back(decision_notification(record, wanted));
    }
    return true;
}

template <class Map>
std::vector<typename Map::const_pointer> sorted_entries(const Map& map) {
    std::vector<typename Map::const_pointer> entries;
    entries.reserve(map.size());
    for (const auto& entry : map) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto a, auto b) { return a->first < b->first; });
    return entries;
}

}  // namespace

ProcessingResult handle_request_more_time(PolicyCore& core, std::string_view event_id,
                                          const RequestMoreTimePayload& payload, Instant at) {
    if (!payload.subject_platform_id || is_blank(*payload.subject_platform_id)) {
        return ignored_result(core, event_id, "ignored_missing_subject");
    }
    const std::string& subject = *payload.subject_platform_id;
    const std::string_view request_id = trim(payload.request_id);
    const std::string_view tracking_key = trim(payload.tracking_key);
    const std::int32_t minutes = payload.requested_minutes;
    if (request_id.empty() || tracking_key.empty() || minutes <= 0 || minutes % 5 != 0) {
        return ignored_result(core, event_id, "ignored_invalid_time_extension_request");
    }
    const TimeLimitPolicy* limit = get_time_limit_policy_by_tracking_key(core.policy(), subject, tracking_key);
    if (limit == nullptr) return ignored_result(core, event_id, "ignored_not_monitored");
    const std::string key = build_request_key(subject, request_id);
    if (core.runtime().time_extension_requests.contains(key)) {
        return ignored_result(core, event_id, "ignored_duplicate_time_extension_request");
    }

    TimeExtensionRequestState request;
    request.subject_platform_id = subject;
    request.request_id = request_id;
    request.tracking_key = tracking_key;
    request.display_name =
        payload.display_name && !is_blank(*payload.display_name) ? *payload.display_name : limit->display_name;
    if (payload.message && !is_blank(*payload.message)) request.request_message = std::string(trim(*payload.message));
    request.requested_at = at;
    request.requested_minutes = minutes;
    const TimeExtensionRequestState& stored =
        core.runtime().time_extension_requests.emplace(key, std::move(request)).first->second;

    const std::string message =
        "Requested " + std::to_string(minutes) + " more minutes for " + stored.display_name + ".";
    ActionRequest action =
        notification_action(core, subject, tracking_key, stored.display_name, "time_extension_request_submitted",
                            "time_extension_request_submitted", std::nullopt, message);
    action.request_id = stored.request_id;
    action.requested_minutes = minutes;
    std::vector<ActionRequest> actions;
    actions.push_back(std::move(action));
    return processing_result(core.policy().policy_revision, event_id, true, Disposition::applied, true, true,
                             "time_extension_request_submitted", std::move(actions));
}

bool apply_time_extension_decisions(PolicyCore& core, const PolicyState& incoming, std::optional<Instant> updated_at) {
    bool changed = false;
    // In subject and request id order, so that the child's notifications queue in a fixed order.
    for (const auto* subject : sorted_entries(incoming.time_extension_decisions)) {
        for (const auto* decision : sorted_entries(subject->second)) {
            changed = apply_decision(core, subject->first, decision->second, updated_at) || changed;
        }
    }
    return changed;
}

}  // namespace norvale::policy
