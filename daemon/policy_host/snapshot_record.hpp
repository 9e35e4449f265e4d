#pragma once
// The parts of an exported engine snapshot that the daemon edits, described once: every list it
// touches and every field of their entries is a key together with the JSON type it holds, and the
// editors read and write the document only through these descriptions. Reading is lenient: a value
// that is missing or of another JSON type than the field's counts as absent. Whatever is not
// described here passes through an edit untouched.

#include <cstdint>
#include <optional>
#include <string_view>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon::SnapshotRecord {

using Json = contracts::coding::Json;

// A member holding a text.
struct TextField {
    std::string_view key;

    // `entry[key]` when `entry` is an object holding a text there.
    std::optional<std::string_view> read(const Json& entry) const;
    // True when `entry[key]` is a text equal to `expected` ignoring letter case.
    bool matches(const Json& entry, std::string_view expected) const;
    void write(Json& entry, std::string_view value) const;
};

// A member holding an integer.
struct IntegerField {
    std::string_view key;

    // `entry[key]` when it holds an integer that fits 64 signed bits.
    std::optional<std::int64_t> read(const Json& entry) const;
    // True when `entry` has the member at all, whatever it holds (null included).
    bool present(const Json& entry) const;
    void write(Json& entry, std::int64_t value) const;
    void erase(Json& entry) const;
};

// A member holding an object.
struct ObjectField {
    std::string_view key;

    // `entry[key]` when it is an object; an empty object otherwise.
    Json read(const Json& entry) const;
    void write(Json& entry, Json value) const;
};

// A member of the snapshot holding a list of entries.
struct ListField {
    std::string_view key;

    // `snapshot[key]` when it is an array of objects only; empty otherwise, also for a missing key.
    Json read(const Json& snapshot) const;
    void write(Json& snapshot, Json entries) const;
};

// The lists the daemon edits.
inline constexpr ListField usageBuckets{"usage_buckets"};
inline constexpr ListField activeProcesses{"active_processes"};
inline constexpr ListField activeScreenSessions{"active_screen_sessions"};
inline constexpr ListField userActivity{"user_activity"};

// Every entry of those lists names the child it belongs to.
inline constexpr TextField subjectPlatformId{"subject_platform_id"};

// An entry of usageBuckets: one day's use of one tracked target.
namespace UsageBucket {
inline constexpr TextField trackingKey{"tracking_key"};
inline constexpr TextField usageDate{"usage_date"};
inline constexpr ObjectField usage{"usage"};
}  // namespace UsageBucket

// The usage object of a bucket, in seconds.
namespace Usage {
inline constexpr IntegerField foregroundSeconds{"foreground_seconds"};
inline constexpr IntegerField backgroundSeconds{"background_seconds"};
inline constexpr IntegerField idleSeconds{"idle_seconds"};
inline constexpr IntegerField lockedSeconds{"locked_seconds"};
}  // namespace Usage

// An entry of activeProcesses: a running program of the child.
namespace ActiveProcess {
inline constexpr TextField appTrackingKey{"app_tracking_key"};
inline constexpr TextField appKey{"app_key"};
inline constexpr TextField displayName{"display_name"};
inline constexpr TextField platform{"platform"};
inline constexpr IntegerField processId{"process_id"};
inline constexpr TextField rawProcessName{"raw_process_name"};
inline constexpr TextField processStartedAtUtc{"process_started_at_utc"};
}  // namespace ActiveProcess

// An entry of activeScreenSessions: the child is at the device.
namespace ScreenSession {
inline constexpr TextField activeSinceUtc{"active_since_utc"};
}  // namespace ScreenSession

// An entry of userActivity: what the child has in front.
namespace UserActivity {
inline constexpr IntegerField foregroundProcessId{"foreground_process_id"};
}  // namespace UserActivity

}  // namespace norvale::daemon::SnapshotRecord
