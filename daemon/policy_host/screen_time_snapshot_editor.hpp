#pragma once
// Screen-time tracking through the engine snapshot: a child active at the device is counted against
// a device screen-time limit even while none of the child's tracked programs runs, by a pseudo
// process ("__screen_time_activity__") with a screen session of its own. These functions read and
// edit the exported document; the host exports, asks the engine and imports around them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// A screen-time pseudo process found in a snapshot.
struct PolicyCoreScreenTimeAnchor {
    std::string subjectPlatformId{};
    std::int64_t processId = 0;
    std::string rawProcessName{};
    contracts::Timestamp startedAt{};

    bool operator==(const PolicyCoreScreenTimeAnchor&) const = default;
};

// What is known of the child's activity at the device.
struct ScreenTimeActivity {
    std::string subjectPlatformId{};
    std::int64_t processId = 0;     // the pseudo process's id
    std::string rawProcessName{};   // empty: "Device activity"
    contracts::Timestamp startedAt{};
};

namespace ScreenTimeSnapshotEditor {

using Json = contracts::coding::Json;

// The app tracking key and app key of the pseudo process.
inline constexpr std::string_view activityTrackingKey = "__screen_time_activity__";
// Its name when the activity has none of its own.
inline constexpr std::string_view defaultActivityName = "Device activity";

// The pseudo processes of `snapshot` in document order. A start that is no readable timestamp is
// taken as `now`. A snapshot that is not an object, or whose process list is not one of objects,
// has none.
std::vector<PolicyCoreScreenTimeAnchor> anchors(const Json& snapshot, contracts::Timestamp now);

// The process ids of the child `subject`'s active processes in `snapshot`, in document order: the
// ids that track() asks `isProcessAlive` about.
std::vector<std::int64_t> processIdsOf(const Json& snapshot, std::string_view subject);

// Makes `snapshot` (an object) count the child's activity: unless the child already has a screen
// session with a live process, replaces a session whose processes are all gone, adds the pseudo
// process, a screen session from the activity's start and the foreground process where they are
// missing. `isProcessAlive` (all alive when empty) is asked once per process id of the child, in
// document order. Returns true when the document changed.
bool track(Json& snapshot, const ScreenTimeActivity& activity,
           const std::function<bool(std::int64_t)>& isProcessAlive);

}  // namespace ScreenTimeSnapshotEditor

}  // namespace norvale::daemon
