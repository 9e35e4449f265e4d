#pragma once
// One alert for the child, built from a notice the daemon queued or from a device-lock command:
// a fixed kind, a title and a message written for a child, and the flags that steer its delivery.

#include <cstdint>
#include <optional>
#include <string>

#include "core/window_access.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_status_records.hpp"

namespace norvale::agent {

struct CompanionAlert {
    std::string kind{};
    std::string title{};
    std::string message{};
    bool isUrgent = false;                    // the banner plays the default sound
    bool isLastChanceWarning = false;         // between 1 and 120 seconds left
    std::string trackingKey{};
    std::optional<std::int64_t> remainingSeconds{};
    std::optional<std::string> commandId{};   // none for notices
    bool shouldLockNow = false;

    bool operator==(const CompanionAlert&) const = default;

    // The alert for a queued notice; its kind is matched without regard to letter case. A notice
    // about time tells how to ask for more the way `access` opens the status window.
    static CompanionAlert make(const contracts::CompanionNotification& notice,
                               WindowAccess access = WindowAccess::trayIcon);
    // The alert for a device-lock command: a warning while the lock lies ahead (with how to ask for
    // more time), "Device locking" once it is due.
    static CompanionAlert make(const contracts::CompanionDeviceLockCommand& command,
                               WindowAccess access = WindowAccess::trayIcon);

    // "45s" below a minute (negative counts as 0), else whole minutes and two-digit seconds:
    // "2m 05s", "60m 00s" (never folded into hours).
    static std::string formatDuration(std::int64_t seconds);
};

}  // namespace norvale::agent
