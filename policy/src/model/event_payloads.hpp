#pragma once
// The payload records of the events that carry no process descriptions. Each is read from the
// event's payload value, as an object or in the array form; texts are kept exactly as given.

#include <cstdint>
#include <optional>
#include <string>

#include "doc/record.hpp"

namespace norvale::policy {

// "timer_tick"
struct TimerTickPayload {
    std::string tick_reason;  // any text; "usage_flush" and "shutdown_flush" skip enforcement

    static constexpr auto describe() {
        using R = TimerTickPayload;
        return doc::record<R>("TimerTickPayload", doc::required("tick_reason", &R::tick_reason));
    }
    bool operator==(const TimerTickPayload&) const = default;
};

// "process_stopped"
struct ProcessStoppedPayload {
    std::optional<std::string> device_id;
    std::optional<std::string> platform;
    std::optional<std::string> subject_platform_id;
    std::int32_t process_id = 0;  // the process that ended

    static constexpr auto describe() {
        using R = ProcessStoppedPayload;
        return doc::record<R>("ProcessStoppedPayload", doc::optional("device_id", &R::device_id),
                              doc::optional("platform", &R::platform),
                              doc::optional("subject_platform_id", &R::subject_platform_id),
                              doc::required("process_id", &R::process_id));
    }
    bool operator==(const ProcessStoppedPayload&) const = default;
};

// "foreground_app_changed": as ProcessStoppedPayload, but the process may be none.
struct ForegroundAppChangedPayload {
    std::optional<std::string> device_id;
    std::optional<std::string> platform;
    std::optional<std::string> subject_platform_id;
    std::optional<std::int32_t> process_id;  // the process now in the foreground

    static constexpr auto describe() {
        using R = ForegroundAppChangedPayload;
        return doc::record<R>("ForegroundAppChangedPayload", doc::optional("device_id", &R::device_id),
                              doc::optional("platform", &R::platform),
                              doc::optional("subject_platform_id", &R::subject_platform_id),
                              doc::optional("process_id", &R::process_id));
    }
    bool operator==(const ForegroundAppChangedPayload&) const = default;
};

// "session_locked", "session_unlocked", "session_idle_started", "session_idle_ended": which of the
// four happened is told by the event type alone.
struct SessionActivityPayload {
    std::optional<std::string> device_id;
    std::optional<std::string> platform;
    std::optional<std::string> subject_platform_id;  // whose session changed

    static constexpr auto describe() {
        using R = SessionActivityPayload;
        return doc::record<R>("SessionActivityPayload", doc::optional("device_id", &R::device_id),
                              doc::optional("platform", &R::platform),
                              doc::optional("subject_platform_id", &R::subject_platform_id));
    }
    bool operator==(const SessionActivityPayload&) const = default;
};

// "group_visibility_changed"
struct GroupVisibilityChangedPayload {
    std::optional<std::string> device_id;
    std::optional<std::string> platform;
    std::optional<std::string> subject_platform_id;
    std::string tracking_key;  // the app group
    bool visible = false;      // whether the group is now visible

    static constexpr auto describe() {
        using R = GroupVisibilityChangedPayload;
        return doc::record<R>("GroupVisibilityChangedPayload", doc::optional("device_id", &R::device_id),
                              doc::optional("platform", &R::platform),
                              doc::optional("subject_platform_id", &R::subject_platform_id),
                              doc::required("tracking_key", &R::tracking_key), doc::required("visible", &R::visible));
    }
    bool operator==(const GroupVisibilityChangedPayload&) const = default;
};

// "request_more_time": a child asks for more time on a tracked target. The reader takes any
// minutes in range; the engine decides what it accepts.
struct RequestMoreTimePayload {
    std::optional<std::string> subject_platform_id;
    std::string request_id;  // parent decisions refer to it
    std::string tracking_key;
    std::optional<std::string> display_name;
    std::int32_t requested_minutes = 0;
    std::optional<std::string> message;  // the child's message

    static constexpr auto describe() {
        using R = RequestMoreTimePayload;
        return doc::record<R>("RequestMoreTimePayload", doc::optional("subject_platform_id", &R::subject_platform_id),
                              doc::required("request_id", &R::request_id),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::optional("display_name", &R::display_name),
                              doc::required("requested_minutes", &R::requested_minutes),
                              doc::optional("message", &R::message));
    }
    bool operator==(const RequestMoreTimePayload&) const = default;
};

// "remote_usage_observed": usage of a target counted on another device.
struct RemoteUsageObservedPayload {
    std::optional<std::string> subject_platform_id;
    std::string tracking_key;
    std::int32_t remote_consumed_seconds = 0;
    std::string usage_date;  // held as text

    static constexpr auto describe() {
        using R = RemoteUsageObservedPayload;
        return doc::record<R>("RemoteUsageObservedPayload",
                              doc::optional("subject_platform_id", &R::subject_platform_id),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::required("remote_consumed_seconds", &R::remote_consumed_seconds),
                              doc::required("usage_date", &R::usage_date));
    }
    bool operator==(const RemoteUsageObservedPayload&) const = default;
};

// "enforcement_result": the host's report on an action; read so a malformed one still fails, then
// only acknowledged.
struct EnforcementResultPayload {
    std::string action_id;
    std::string result;  // any text
    std::optional<std::string> message;

    static constexpr auto describe() {
        using R = EnforcementResultPayload;
        return doc::record<R>("EnforcementResultPayload", doc::required("action_id", &R::action_id),
                              doc::required("result", &R::result), doc::optional("message", &R::message));
    }
    bool operator==(const EnforcementResultPayload&) const = default;
};

}  // namespace norvale::policy
