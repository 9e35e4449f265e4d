#include "policy_host/screen_time_snapshot_editor.hpp"

#include <algorithm>
#include <optional>

#include "policy_host/policy_core_coding.hpp"
#include "policy_host/snapshot_json.hpp"

namespace norvale::daemon::ScreenTimeSnapshotEditor {
namespace {

constexpr std::string_view kSubject = "subject_platform_id";
constexpr std::string_view kProcessId = "process_id";
constexpr std::string_view kForeground = "foreground_process_id";

// The start of a pseudo process in the host's timestamp form (milliseconds, "Z").
std::string timestampText(contracts::Timestamp instant) { return contracts::formatInternetDateTime(instant, 3); }

Json pseudoProcess(const ScreenTimeActivity& activity) {
    const std::string name =
        activity.rawProcessName.empty() ? std::string(defaultActivityName) : activity.rawProcessName;
    return Json{{"subject_platform_id", activity.subjectPlatformId},
                {"app_tracking_key", activityTrackingKey},
                {"app_key", activityTrackingKey},
                {"display_name", name},
                {"platform", PolicyCorePlatform::macOS},
                {"process_id", activity.processId},
                {"raw_process_name", name},
                {"process_started_at_utc", timestampText(activity.startedAt)}};
}

bool contains(const std::vector<std::int64_t>& ids, std::int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::vector<PolicyCoreScreenTimeAnchor> anchors(const Json& snapshot, contracts::Timestamp now) {
    std::vector<PolicyCoreScreenTimeAnchor> found;
    if (!snapshot.is_object()) return found;
    const Json processes = SnapshotJson::listOfObjects(snapshot, "active_processes");
    for (const auto& process : processes) {
        const auto subject = SnapshotJson::text(process, kSubject);
        const auto processId = SnapshotJson::integer(process, kProcessId);
        if (!SnapshotJson::textMatches(process, "app_tracking_key", activityTrackingKey) || !subject || !processId) {
            continue;
        }
        auto name = SnapshotJson::text(process, "raw_process_name");
        if (!name) name = SnapshotJson::text(process, "display_name");
        std::optional<contracts::Timestamp> started;
        if (const auto text = SnapshotJson::text(process, "process_started_at_utc")) {
            started = contracts::parseInternetDateTime(*text);
        }
        found.push_back({.subjectPlatformId = std::string(*subject),
                         .processId = *processId,
                         .rawProcessName = std::string(name.value_or("")),
                         .startedAt = started.value_or(now)});
    }
    return found;
}

bool track(Json& snapshot, const ScreenTimeActivity& activity,
           const std::function<bool(std::int64_t)>& isProcessAlive) {
    const std::string& subject = activity.subjectPlatformId;
    Json sessions = SnapshotJson::listOfObjects(snapshot, "active_screen_sessions");
    Json processes = SnapshotJson::listOfObjects(snapshot, "active_processes");
    Json activities = SnapshotJson::listOfObjects(snapshot, "user_activity");
    const auto isChilds = [&](const Json& entry) { return SnapshotJson::textMatches(entry, kSubject, subject); };

    const bool hasSession = std::any_of(sessions.begin(), sessions.end(), isChilds);
    std::vector<std::int64_t> childProcessIds;
    for (const auto& process : processes) {
        if (!isChilds(process)) continue;
        if (const auto id = SnapshotJson::integer(process, kProcessId)) childProcessIds.push_back(*id);
    }
    bool anyLive = false;
    for (const std::int64_t id : childProcessIds) {
        if (!isProcessAlive || isProcessAlive(id)) anyLive = true;
    }

    bool changed = false;
    bool keepSession = false;
    if (hasSession && anyLive) return false;  // already tracked
    if (hasSession && childProcessIds.empty()) {
        keepSession = true;
    } else if (hasSession) {
        // A stale session: every process behind it is gone. Start over from this activity.
        sessions.erase(std::remove_if(sessions.begin(), sessions.end(), isChilds), sessions.end());
        processes.erase(std::remove_if(processes.begin(), processes.end(),
                                       [&](const Json& process) {
                                           const auto id = SnapshotJson::integer(process, kProcessId);
                                           return isChilds(process) && id && contains(childProcessIds, *id);
                                       }),
                        processes.end());
        const auto entry = std::find_if(activities.begin(), activities.end(), isChilds);
        if (entry != activities.end()) {
            const auto foreground = SnapshotJson::integer(*entry, kForeground);
            if (foreground && contains(childProcessIds, *foreground)) entry->erase(std::string(kForeground));
        }
        changed = true;
    }

    const bool pseudoPresent = std::any_of(processes.begin(), processes.end(), [&](const Json& process) {
        return SnapshotJson::integer(process, kProcessId) == activity.processId;
    });
    if (!pseudoPresent) {
        processes.push_back(pseudoProcess(activity));
        changed = true;
    }
    if (!keepSession) {
        sessions.push_back(Json{{"subject_platform_id", subject}, {"active_since_utc", timestampText(activity.startedAt)}});
        changed = true;
    }

    const auto entry = std::find_if(activities.begin(), activities.end(), isChilds);
    if (entry == activities.end()) {
        activities.push_back(Json{{"subject_platform_id", subject}, {"foreground_process_id", activity.processId}});
        changed = true;
    } else if (!entry->contains(kForeground)) {  // a null foreground counts as present
        (*entry)[std::string(kForeground)] = activity.processId;
        changed = true;
    }

    if (!changed) return false;
    snapshot["active_screen_sessions"] = std::move(sessions);
    snapshot["active_processes"] = std::move(processes);
    snapshot["user_activity"] = std::move(activities);
    return true;
}

}  // namespace norvale::daemon::ScreenTimeSnapshotEditor
