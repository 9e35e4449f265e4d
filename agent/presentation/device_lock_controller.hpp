#pragma once
// The agent's side of a device lock: alerts the child once per command id, locks the login session
// once per command id when the lock is due (retrying at every poll until it succeeds), and records
// whether each grace-period warning reached the child.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/em_transaction_log.hpp"
#include "core/window_access.hpp"
#include "desktop/session_locking.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "presentation/alert_presenter.hpp"

namespace norvale::agent {

class DeviceLockController {
public:
    using LockWorkStation = std::function<bool()>;
    using Done = std::function<void(std::string status)>;

    // Keeps references to `log` and `clock`, which must outlive the controller. A warning tells how
    // to ask for more time the way `access` opens the status window.
    DeviceLockController(EmTransactionLog& log, LockWorkStation lockWorkStation, const platform::WallClock& clock,
                         WindowAccess access = WindowAccess::trayIcon);
    // Locks through `locking`, which must outlive the controller too.
    DeviceLockController(EmTransactionLog& log, SessionLocking& locking, const platform::WallClock& clock,
                         WindowAccess access = WindowAccess::trayIcon);

    // Handles the command of one poll (none when the poll carried none) and calls `done` with a status
    // text once done, on the main thread; a new command is first presented through `presenter`, so
    // `done` may come later. Not called when the controller is destroyed first. Main thread; the
    // caller waits for `done` before the next call.
    void apply(const std::optional<contracts::CompanionDeviceLockCommand>& command, AlertPresenter& presenter,
               Done done);

    const std::string& lastNotifiedCommandId() const { return lastNotifiedCommandId_; }
    const std::string& lastExecutedLockCommandId() const { return lastExecutedLockCommandId_; }

private:
    std::string enforce(const contracts::CompanionDeviceLockCommand& command);
    void writeGraceWitness(const contracts::CompanionDeviceLockCommand& command, const AlertDelivery& delivery);
    std::int64_t secondsUntil(contracts::Timestamp instant) const;

    std::string lastNotifiedCommandId_{};
    std::string lastExecutedLockCommandId_{};
    EmTransactionLog& log_;
    LockWorkStation lockWorkStation_;
    const platform::WallClock& clock_;
    WindowAccess access_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // a late presentation finds it gone
};

// The time of day of `instant` in the local time zone, in the default locale's form with seconds and
// without a time zone ("3:04:05 PM" in American English, "15:04:05" in German).
std::string mediumTimeText(contracts::Timestamp instant);

}  // namespace norvale::agent
