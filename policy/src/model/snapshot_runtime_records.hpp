#pragma once
// The snapshot's records of the engine's running state: tracked processes, usage sessions, user
// activity and locked sessions. Timestamps are kept as the texts given; the engine parses them when
// it imports a snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "doc/record.hpp"

namespace norvale::policy {

// A running process the engine tracks, with the app it was matched to.
struct SnapshotActiveProcess {
    std::optional<std::string> subject_id;
    std::string subject_platform_id;
    std::optional<std::string> session_id;
    std::string app_tracking_key;
    std::optional<std::string> group_tracking_key;
    std::string app_key;
    std::string display_name;
    std::optional<std::string> group_display_name;
    std::optional<std::string> platform;
    std::optional<std::string> device_id;
    std::int32_t process_id = 0;
    std::optional<std::string> raw_process_name;
    std::optional<std::string> bin_path;
    std::string process_started_at_utc;  // RFC 3339

    static constexpr auto describe() {
        using R = SnapshotActiveProcess;
        return doc::record<R>("SnapshotActiveProcess", doc::optional("subject_id", &R::subject_id),
                              doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::optional("session_id", &R::session_id),
                              doc::required("app_tracking_key", &R::app_tracking_key),
                              doc::optional("group_tracking_key", &R::group_tracking_key),
                              doc::required("app_key", &R::app_key), doc::required("display_name", &R::display_name),
                              doc::optional("group_display_name", &R::group_display_name),
                              doc::optional("platform", &R::platform), doc::optional("device_id", &R::device_id),
                              doc::required("process_id", &R::process_id),
                              doc::optional("raw_process_name", &R::raw_process_name),
                              doc::optional("bin_path", &R::bin_path),
                              doc::required("process_started_at_utc", &R::process_started_at_utc));
    }
    bool operator==(const SnapshotActiveProcess&) const = default;
};

namespace detail {
struct AppSessionName {
    static constexpr std::string_view value = "SnapshotAppSession";
};
struct GroupSessionName {
    static constexpr std::string_view value = "SnapshotGroupSession";
};
}  // namespace detail

// A running usage session of one subject on one app or one app group; the two records share their
// shape and differ only in name.
template <class Name>
struct SnapshotTrackedSession {
    std::string subject_platform_id;
    std::string tracking_key;
    std::string display_name;
    std::string active_since_utc;                      // RFC 3339
    std::optional<std::string> last_known_active_utc;  // none: taken as active_since_utc on import
    std::optional<std::string> last_accounted_utc;     // none: taken as last_known_active_utc on import

    static constexpr auto describe() {
        using R = SnapshotTrackedSession;
        return doc::record<R>(Name::value, doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::required("tracking_key", &R::tracking_key),
                              doc::required("display_name", &R::display_name),
                              doc::required("active_since_utc", &R::active_since_utc),
                              doc::defaulted("last_known_active_utc", &R::last_known_active_utc),
                              doc::defaulted("last_accounted_utc", &R::last_accounted_utc));
    }
    bool operator==(const SnapshotTrackedSession&) const = default;
};

using SnapshotAppSession = SnapshotTrackedSession<detail::AppSessionName>;
using SnapshotGroupSession = SnapshotTrackedSession<detail::GroupSessionName>;

// A running screen-time session of one subject.
struct SnapshotScreenSession {
    std::string subject_platform_id;
    std::string active_since_utc;
    std::optional<std::string> last_known_active_utc;
    std::optional<std::string> last_accounted_utc;

    static constexpr auto describe() {
        using R = SnapshotScreenSession;
        return doc::record<R>("SnapshotScreenSession", doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::required("active_since_utc", &R::active_since_utc),
                              doc::defaulted("last_known_active_utc", &R::last_known_active_utc),
                              doc::defaulted("last_accounted_utc", &R::last_accounted_utc));
    }
    bool operator==(const SnapshotScreenSession&) const = default;
};

// What the engine knows of one subject's activity.
struct SnapshotUserActivity {
    std::string subject_platform_id;
    std::optional<std::int32_t> foreground_process_id;
    std::optional<std::string> idle_started_at_utc;  // none while active

    static constexpr auto describe() {
        using R = SnapshotUserActivity;
        return doc::record<R>("SnapshotUserActivity", doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::optional("foreground_process_id", &R::foreground_process_id),
                              doc::optional("idle_started_at_utc", &R::idle_started_at_utc));
    }
    bool operator==(const SnapshotUserActivity&) const = default;
};

// A subject whose session is locked.
struct SnapshotLockedSubject {
    std::string subject_platform_id;
    std::string locked_at_utc;

    static constexpr auto describe() {
        using R = SnapshotLockedSubject;
        return doc::record<R>("SnapshotLockedSubject", doc::required("subject_platform_id", &R::subject_platform_id),
                              doc::required("locked_at_utc", &R::locked_at_utc));
    }
    bool operator==(const SnapshotLockedSubject&) const = default;
};

}  // namespace norvale::policy
