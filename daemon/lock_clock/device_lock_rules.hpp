#pragma once
// The device lock's decisions that need no state of the coordinator: which target stands for the
// whole device, whether it owes a lock, why a cycle ends, and how a countdown reads.

#include <cstdint>
#include <string>
#include <string_view>

#include "lock_clock/device_lock_state.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"

namespace norvale::daemon::DeviceLockRules {

// The first target of kind "screen_time" with the key "screen:device" (both in any letter case),
// or null.
const PolicyCoreStatusTarget* findDeviceScreenTimeTarget(const PolicyCoreStatusSnapshot& snapshot);

// A target with a daily limit owes a lock when its time is used up, its state begins with
// "blocked" (any case) or its reason is "blocked_screen_time_exhausted" (any case). A target
// without a limit never does.
bool owesLock(const PolicyCoreStatusTarget& target);

// The reason a new cycle gives its lock: "schedule" when the target's reason mentions a schedule
// (any case), else "screen_time_exhausted".
std::string lockReasonCode(const PolicyCoreStatusTarget& target);

// Why a cycle ends now that `target` owes no lock, on usage day `usageDate`: "grant" while a
// temporary unlock runs; "schedule_window_opened" for a schedule lock; on the cycle's own day
// "policy_changed" when the limit went away and "grant" otherwise; else "day_reset".
std::string lockClearedReason(const DeviceLockSubjectState& state, const PolicyCoreStatusTarget& target,
                              std::string_view usageDate);

// "5m 00s" for 300, "62m 05s" for 3725, "45s" for 45; a negative count reads "0s".
std::string formatDuration(std::int64_t seconds);

}  // namespace norvale::daemon::DeviceLockRules
