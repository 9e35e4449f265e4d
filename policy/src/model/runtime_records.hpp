#pragma once
// The records of the engine's runtime state: running processes, open usage sessions and what is
// known of each child's activity. Their exported forms are the Snapshot* records.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "util/instant.hpp"

namespace norvale::policy {

// The app a running process was matched to.
struct App {
    std::string raw_process_name;
    std::string executable_path;
    std::string display_name;
    std::string rule_key;  // the matched rule's tracking key, else its app key
    std::string platform;
    std::string device_id;

    bool operator==(const App&) const = default;
};

// A running process the engine accounts or watches. The fields are named after the snapshot keys.
struct ActiveProcess {
    App app;
    std::optional<std::string> subject_id;
    std::string subject_platform_id;
    std::optional<std::string> session_id;
    std::string app_tracking_key;
    std::optional<std::string> group_tracking_key;
    std::string app_key;
    std::string display_name;
    std::optional<std::string> group_display_name;
    std::string platform;
    std::string device_id;
    std::int32_t process_id = 0;
    std::string raw_process_name;
    std::string bin_path;  // the executable path
    Instant process_started_at;

    bool operator==(const ActiveProcess&) const = default;
};

// An open usage session of one child on one app or app group. The three instants are none once the
// session's lease has run out, and move on together while it is accounted.
struct UsageSession {
    std::string subject_platform_id;
    std::string tracking_key;
    std::string display_name;
    std::set<std::int32_t> runtime_ids;     // the processes counted in it; rebuilt on import
    std::optional<Instant> active_since;      // when it opened
    std::optional<Instant> last_known_active;  // last confirmed activity: the accounting cursor
    std::optional<Instant> last_accounted;     // usage has been added up to here

    bool operator==(const UsageSession&) const = default;
};

// The open screen-time session of one child; the fields mean what they mean in UsageSession.
struct ScreenSession {
    std::string subject_platform_id;
    std::set<std::int32_t> runtime_ids;
    std::optional<Instant> active_since;
    std::optional<Instant> last_known_active;
    std::optional<Instant> last_accounted;

    bool operator==(const ScreenSession&) const = default;
};

// What the engine knows of one child's activity.
struct UserActivity {
    std::optional<std::int32_t> foreground_process_id;  // the process the child is using
    std::optional<Instant> idle_started_at;              // set while the session is idle

    bool operator==(const UserActivity&) const = default;
};

}  // namespace norvale::policy
