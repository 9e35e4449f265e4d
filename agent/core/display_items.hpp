#pragma once
// The small values that the agent's views show, each built from one companion record of a poll
// response. Plain values, equal when all their fields are equal; `id()` is what tells two entries
// of one list apart.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/display_locale.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_status_records.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::agent {

// One time limit of the child.
struct QuotaItem {
    std::string trackingKey{};
    std::string displayName{};
    std::string state{};
    std::string statusMessage{};
    std::int64_t remainingSeconds = 0;
    std::int64_t usedSeconds = 0;
    std::int64_t dailyLimitSeconds = 0;

    const std::string& id() const { return trackingKey; }
    bool operator==(const QuotaItem&) const = default;

    static QuotaItem from(const contracts::CompanionQuotaStatus& status);
    // The statuses converted, in display-name order.
    static std::vector<QuotaItem> list(const std::vector<contracts::CompanionQuotaStatus>& statuses,
                                       const DisplayLocale& display);
};

// The limit closest to running out: among the items with a daily limit above 0, the one with the
// least time remaining, the earliest in `items` on a tie. Absent when no item has such a limit.
std::optional<QuotaItem> mostConstrained(const std::vector<QuotaItem>& items);

// One watched app of the child; `canKill` while it has processes running.
struct WatchedAppItem {
    std::string trackingKey{};
    std::string displayName{};
    std::string detailText{};
    bool canKill = false;

    const std::string& id() const { return trackingKey; }
    bool operator==(const WatchedAppItem&) const = default;

    static WatchedAppItem from(const contracts::CompanionWatchedApp& app);
    // The apps converted, in display-name order.
    static std::vector<WatchedAppItem> list(const std::vector<contracts::CompanionWatchedApp>& apps,
                                            const DisplayLocale& display);
};

// One program blocked by its path; the child may ask for permission until it has asked once.
struct PathPermissionItem {
    std::string trackingKey{};
    std::string displayName{};
    std::string executablePath{};
    std::string detailText{};
    bool canRequestPermission = false;

    std::string id() const { return trackingKey + "|" + executablePath; }
    bool operator==(const PathPermissionItem&) const = default;

    static PathPermissionItem from(const contracts::CompanionPathPermissionRequest& request,
                                   const DisplayLocale& display);
    // The requests converted, the most recent block first.
    static std::vector<PathPermissionItem> list(const std::vector<contracts::CompanionPathPermissionRequest>& requests,
                                                const DisplayLocale& display);
};

// The lock card shown while the daemon owes a lock of the session.
struct DeviceLockCardState {
    std::string displayName{};
    std::string message{};
    std::int64_t remainingSeconds = 0;
    contracts::Timestamp lockAtUtc{};
    bool shouldLockNow = false;
    std::int64_t unlockCount = 0;

    bool operator==(const DeviceLockCardState&) const = default;

    static DeviceLockCardState from(const contracts::CompanionDeviceLockCommand& command);
};

}  // namespace norvale::agent
