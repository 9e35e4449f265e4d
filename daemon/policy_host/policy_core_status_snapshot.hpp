#pragma once
// The engine's status of one child as the daemon reads it: one entry per policy target (an app, a
// group, the screen or a web domain) with its state, its reason and the time it has left.
//
// Only the fields that daemon components read so far are here; the policy core host fills them
// from the engine's "status_snapshot" document.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

struct PolicyCoreStatusTarget {
    std::string trackingKey{};  // "screen:device", an app or group key, ...
    std::string state{};        // a blocked target's state begins with "blocked"
    std::string reasonCode{};   // "blocked_quota_exhausted", "blocked_schedule_window", ...; may be empty
    std::int64_t dailyLimitSeconds = 0;  // 0 or less: no limit
    std::int64_t remainingSeconds = 0;   // 0 or less when used up
    std::optional<contracts::Timestamp> temporaryUnlockUntil{};  // while a parent's unlock is given

    bool operator==(const PolicyCoreStatusTarget&) const = default;
};

struct PolicyCoreStatusSnapshot {
    std::vector<PolicyCoreStatusTarget> targets{};  // in the engine's order

    bool operator==(const PolicyCoreStatusSnapshot&) const = default;
};

}  // namespace norvale::daemon
