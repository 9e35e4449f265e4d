#include "presentation/device_lock_controller.hpp"

#include <QDateTime>
#include <QLocale>
#include <utility>

#include "norvale/contracts/diagnostic_timestamp.hpp"

namespace norvale::agent {
namespace {

namespace DiagnosticTimestamp = contracts::DiagnosticTimestamp;

// The locale's long time form less its time-zone fields: the hours, minutes and seconds of the
// locale's own order and separators.
QString timeFormatWithSecondsWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        kept.append(c);
    }
    return kept.simplified();
}

}  // namespace

std::string mediumTimeText(contracts::Timestamp instant) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    const QLocale locale;
    const QTime time = QDateTime::fromMSecsSinceEpoch(ms).time();
    return locale.toString(time, timeFormatWithSecondsWithoutZone(locale)).toStdString();
}

DeviceLockController::DeviceLockController(EmTransactionLog& log, LockWorkStation lockWorkStation,
                                           const platform::WallClock& clock, WindowAccess access)
    : log_(log), lockWorkStation_(std::move(lockWorkStation)), clock_(clock), access_(access) {}

DeviceLockController::DeviceLockController(EmTransactionLog& log, SessionLocking& locking,
                                           const platform::WallClock& clock, WindowAccess access)
    : DeviceLockController(log, [&locking] { return locking.lockWorkStation(); }, clock, access) {}

void DeviceLockController::apply(const std::optional<contracts::CompanionDeviceLockCommand>& command,
                                 AlertPresenter& presenter, Done done) {
    if (!command) {
        if (!lastNotifiedCommandId_.empty()) {
            log_.write("mr_device_lock_cleared", EmTransactionLog::Kind::mrAlert,
                       {{"command_id", EmValue(lastNotifiedCommandId_)}});
        }
        // A later command with an old id is alerted and executed again.
        lastNotifiedCommandId_.clear();
        lastExecutedLockCommandId_.clear();
        if (done) done("No active device lock command.");
        return;
    }

    if (command->commandId == lastNotifiedCommandId_) {
        // Alerted before, whatever changed in it since.
        if (done) done(enforce(*command));
        return;
    }

    lastNotifiedCommandId_ = command->commandId;
    log_.write("mr_device_lock_command", EmTransactionLog::Kind::mrAlert,
               {
                   {"command_id", EmValue(command->commandId)},
                   {"should_lock_now", EmValue(command->shouldLockNow)},
                   {"remaining_seconds", EmValue(command->remainingSeconds)},
                   {"lock_at_utc", EmValue(DiagnosticTimestamp::string(command->lockAtUtc))},
                   {"unlock_count", EmValue(command->unlockCount)},
                   {"tracking_key", EmValue(command->trackingKey)},
                   {"display_name", EmValue(command->displayName)},
                   {"message", EmValue(command->message)},
               });
    std::weak_ptr<int> alive = alive_;
    presenter.present(CompanionAlert::make(*command, access_),
                      [this, alive, command = *command, done = std::move(done)](AlertDelivery delivery) {
                          if (alive.expired()) return;
                          if (!command.shouldLockNow) writeGraceWitness(command, delivery);
                          auto status = enforce(command);
                          if (done) done(std::move(status));
                      });
}

std::string DeviceLockController::enforce(const contracts::CompanionDeviceLockCommand& command) {
    if (!command.shouldLockNow) {
        std::string status = command.displayName + ": locks in " +
                             CompanionAlert::formatDuration(secondsUntil(command.lockAtUtc)) + ".";
        if (command.unlockCount >= 1) status += " Unlock #" + std::to_string(command.unlockCount) + ".";
        return status;
    }
    if (command.commandId == lastExecutedLockCommandId_) return "Device lock already requested for this command.";

    if (!lockWorkStation_ || !lockWorkStation_()) {
        // The executed id stays as it was, so the next poll with this command tries again.
        log_.write("device_lock_failed", EmTransactionLog::Kind::em,
                   {{"command_id", EmValue(command.commandId)},
                    {"message", EmValue(std::string("SessionLockService could not lock the session"))}});
        return "Device lock failed.";
    }
    lastExecutedLockCommandId_ = command.commandId;
    log_.write("device_lock_executed", EmTransactionLog::Kind::em, {{"command_id", EmValue(command.commandId)}});
    return "Device locked at " + mediumTimeText(clock_.now()) + ".";
}

void DeviceLockController::writeGraceWitness(const contracts::CompanionDeviceLockCommand& command,
                                             const AlertDelivery& delivery) {
    EmPayload payload{
        {"command_id", EmValue(command.commandId)},
        {"lock_at_utc", EmValue(DiagnosticTimestamp::string(command.lockAtUtc))},
        {"remaining_seconds", EmValue(secondsUntil(command.lockAtUtc))},
        {"unlock_count", EmValue(command.unlockCount)},
    };
    if (delivery.surface != "none") {
        payload.insert_or_assign("surface", EmValue(delivery.surface));
        log_.write("grace_dialog_shown", EmTransactionLog::Kind::ui, std::move(payload));
    } else {
        payload.insert_or_assign("reason", EmValue(std::string(delivery.bannerOutcome.logText())));
        payload.insert_or_assign("popup_outcome", EmValue(std::string(popupOutcomeText(delivery.popupOutcome))));
        log_.write("grace_dialog_not_shown", EmTransactionLog::Kind::ui, std::move(payload));
    }
}

std::int64_t DeviceLockController::secondsUntil(contracts::Timestamp instant) const {
    const auto micros = (instant - clock_.now()).count();
    if (micros <= 0) return 0;
    return micros / 1'000'000 + (micros % 1'000'000 != 0 ? 1 : 0);
}

}  // namespace norvale::agent
