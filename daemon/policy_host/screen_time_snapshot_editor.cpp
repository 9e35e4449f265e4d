#include "policy_host/screen_time_snapshot_editor.hpp"

#include <algorithm>
#include <optional>

#include "policy_host/policy_core_coding.hpp"
#include "policy_host/snapshot_record.hpp"

namespace norvale::daemon::ScreenTimeSnapshotEditor {
namespace {

using SnapshotRecord::subjectPlatformId;
namespace Process = SnapshotRecord::ActiveProcess;
namespace ScreenSession = SnapshotRecord::ScreenSession;
namespace UserActivity = SnapshotRecord::UserActivity;

// The start of a pseudo process in the host's timestamp form (milliseconds, "Z").
std::string timestampText(contracts::Timestamp instant) { return contracts::formatInternetDateTime(instant, 3); }

Json pseudoProcess(const ScreenTimeActivity& activity) {
    const std::string name =
        activity.rawProcessName.empty() ? std::string(defaultActivityName) : activity.rawProcessName;
    Json process = Json::object();
    subjectPlatformId.write(process, activity.subjectPlatformId);
    Process::appTrackingKey.write(process, activityTrackingKey);
    Process::appKey.write(process, activityTrackingKey);
    Process::displayName.write(process, name);
    Process::platform.write(process, PolicyCorePlatform::macOS);
    Process::processId.write(process, activity.processId);
    Process::rawProcessName.write(process, name);
    Process::processStartedAtUtc.write(process, timestampText(activity.startedAt));
    return process;
}

bool contains(const std::vector<std::int64_t>& ids, std::int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::vector<PolicyCoreScreenTimeAnchor> anchors(const Json& snapshot, contracts::Timestamp now) {
    std::vector<PolicyCoreScreenTimeAnchor> found;
    if (!snapshot.is_object()) return found;
    const Json processes = SnapshotRecord::activeProcesses.read(snapshot);
    for (const auto& process : processes) {
        const auto subject = subjectPlatformId.read(process);
        const auto processId = Process::processId.read(process);
        if (!Process::appTrackingKey.matches(process, activityTrackingKey) || !subject || !processId) continue;
        auto name = Process::rawProcessName.read(process);
        if (!name) name = Process::displayName.read(process);
        std::optional<contracts::Timestamp> started;
        if (const auto text = Process::processStartedAtUtc.read(process)) {
            started = contracts::parseInternetDateTime(*text);
        }
        found.push_back({.subjectPlatformId = std::string(*subject),
                         .processId = *processId,
                         .rawProcessName = std::string(name.value_or("")),
                         .startedAt = started.value_or(now)});
    }
    return found;
}

std::vector<std::int64_t> processIdsOf(const Json& snapshot, std::string_view subject) {
    std::vector<std::int64_t> ids;
    for (const auto& process : SnapshotRecord::activeProcesses.read(snapshot)) {
        if (!subjectPlatformId.matches(process, subject)) continue;
        if (const auto id = Process::processId.read(process)) ids.push_back(*id);
    }
    return ids;
}

bool track(Json& snapshot, const ScreenTimeActivity& activity,
           const std::function<bool(std::int64_t)>& isProcessAlive) {
    const std::string& subject = activity.subjectPlatformId;
    Json sessions = SnapshotRecord::activeScreenSessions.read(snapshot);
    Json processes = SnapshotRecord::activeProcesses.read(snapshot);
    Json activities = SnapshotRecord::userActivity.read(snapshot);
    const auto isChilds = [&](const Json& entry) { return subjectPlatformId.matches(entry, subject); };

    const bool hasSession = std::any_of(sessions.begin(), sessions.end(), isChilds);
    const std::vector<std::int64_t> childProcessIds = processIdsOf(snapshot, subject);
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
                                           const auto id = Process::processId.read(process);
                                           return isChilds(process) && id && contains(childProcessIds, *id);
                                       }),
                        processes.end());
        const auto entry = std::find_if(activities.begin(), activities.end(), isChilds);
        if (entry != activities.end()) {
            const auto foreground = UserActivity::foregroundProcessId.read(*entry);
            if (foreground && contains(childProcessIds, *foreground)) UserActivity::foregroundProcessId.erase(*entry);
        }
        changed = true;
    }

    const bool pseudoPresent = std::any_of(processes.begin(), processes.end(), [&](const Json& process) {
        return Process::processId.read(process) == activity.processId;
    });
    if (!pseudoPresent) {
        processes.push_back(pseudoProcess(activity));
        changed = true;
    }
    if (!keepSession) {
        Json session = Json::object();
        subjectPlatformId.write(session, subject);
        ScreenSession::activeSinceUtc.write(session, timestampText(activity.startedAt));
        sessions.push_back(std::move(session));
        changed = true;
    }

    const auto entry = std::find_if(activities.begin(), activities.end(), isChilds);
    if (entry == activities.end()) {
        Json added = Json::object();
        subjectPlatformId.write(added, subject);
        UserActivity::foregroundProcessId.write(added, activity.processId);
        activities.push_back(std::move(added));
        changed = true;
    } else if (!UserActivity::foregroundProcessId.present(*entry)) {  // a null foreground counts as present
        UserActivity::foregroundProcessId.write(*entry, activity.processId);
        changed = true;
    }

    if (!changed) return false;
    SnapshotRecord::activeScreenSessions.write(snapshot, std::move(sessions));
    SnapshotRecord::activeProcesses.write(snapshot, std::move(processes));
    SnapshotRecord::userActivity.write(snapshot, std::move(activities));
    return true;
}

}  // namespace norvale::daemon::ScreenTimeSnapshotEditor
