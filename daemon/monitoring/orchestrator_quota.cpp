// Quota evaluation, the usage flush and the device-lock watchdog.

#include "monitoring/monitor_orchestrator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "diagnostics/diagnostic_events.hpp"
#include "lock_clock/console_accounting.hpp"
#include "monitoring/console_view.hpp"
#include "monitoring/monitoring_diagnostic_records.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

namespace {

using Actions = std::vector<PolicyCoreActionRequest>;

constexpr std::string_view deviceScreenTimeKey = "screen:device";
constexpr std::string_view lockFailedError = "em_not_polling";
// A remaining time beyond a year is as good as none; capping it keeps the instant in range.
constexpr std::int64_t maxRunOutSeconds = 366LL * 24 * 3600;

// A quiet tick (nothing decided, nothing to do, no parent command behind it) leaves no record.
bool isQuietTick(std::string_view primaryReasonCode, const std::optional<std::string>& causeCommandId,
                 const Actions& actions) {
    return (primaryReasonCode == "no_action" || primaryReasonCode == "allowed_tracking_started") &&
           !causeCommandId && actions.empty();
}

// Whether any of the counts is above zero; a sum could overflow on counts a corrupt snapshot gave.
bool hasUsage(const PolicyCoreUsageTimeBreakdown& usage) {
    std::int64_t sum = 0;
    for (const std::int64_t count :
         {usage.foregroundSeconds, usage.backgroundSeconds, usage.idleSeconds, usage.lockedSeconds}) {
        if (__builtin_add_overflow(sum, count, &sum)) return count > 0;
    }
    return sum > 0;
}

// The device target always gets a line; any other only when it has something to tell: usage, a
// temporary unlock or a state other than allowed.
bool isWorthReporting(const PolicyCoreStatusTarget& target) {
    return target.trackingKey == deviceScreenTimeKey || hasUsage(target.usage.total) ||
           target.temporaryUnlockUntil.has_value() ||
           !contracts::UnicodeText::equalsIgnoringCase(target.state, "allowed");
}

// Whole seconds toward zero, limited to the 64-bit range; NaN as 0.
std::int64_t truncatedSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (seconds <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(seconds));
}

std::string fallbackReason(const std::optional<std::int64_t>& silentSeconds, std::int64_t timeoutSeconds) {
    if (!silentSeconds) return "device lock owed; EM has never polled";
    return "device lock owed; EM silent for " + std::to_string(*silentSeconds) + "s (timeout " +
           std::to_string(timeoutSeconds) + "s)";
}

}  // namespace

void MonitorOrchestrator::evaluateActiveSessions(contracts::Timestamp at,
                                                 const std::optional<std::string>& causeCommandId) {
    Lock lock(mutex_);
    judgeNewlyGuardedLocked(lock, at);
    evaluateActiveSessionsLocked(lock, at, causeCommandId);
}

void MonitorOrchestrator::runDeviceLockWatchdog(contracts::Timestamp at) {
    Lock lock(mutex_);
    runDeviceLockWatchdogLocked(lock, at);
}

void MonitorOrchestrator::flushActiveUsage(contracts::Timestamp at) {
    Lock lock(mutex_);
    flushActiveUsageLocked(lock, at);
}

void MonitorOrchestrator::evaluateActiveSessionsLocked(Lock& lock, contracts::Timestamp at,
                                                       const std::optional<std::string>& causeCommandId) {
    if (dependencies_.lumisk != nullptr) {
        // Web visits that stopped reporting are closed before the engine counts them again.
        lock.unlock();
        dependencies_.lumisk->stopSilentWebVisits(at);
        lock.lock();
    }

    auto result = dependencies_.policyCoreHost->tick("quota_check", at);
    if (!result) {
        logger_.error("Quota tick failed: " + result.error().description());
        return;
    }
    const std::string primary = result->primaryReasonCode.value_or("no_action");
    const Actions actions = std::move(result->actions).value_or(Actions{});

    // Each watched child's status after the tick gives its records, unless the tick was quiet, and
    // when its running programs next run out of time.
    const bool record = !isQuietTick(primary, causeCommandId, actions);
    limitRunOutBySubject_.clear();
    for (const std::string& child : watchedPolicyIndex_.load().guardedUids) {
        const auto status = dependencies_.policyCoreHost->queryStatus(child, at, true);
        if (!status) continue;
        if (record) emitQuotaEvaluated(child, *status, at, causeCommandId);
        noteLimitRunOut(child, *status, at);
    }
    publishNextLimitRunOut();
    executeActions(lock, "quota_check", actions, at);
    if (dependencies_.options.enableDemoStatusFile) emitDemoStatusLocked(lock, at);
}

void MonitorOrchestrator::emitQuotaEvaluated(const std::string& child, const PolicyCoreStatusSnapshot& status,
                                             contracts::Timestamp at,
                                             const std::optional<std::string>& causeCommandId) {
    for (const PolicyCoreStatusTarget& target : status.targets) {
        dependencies_.diagnostics->write(DiagnosticEvent::quotaEvaluated,
                                         QuotaEvaluatedRecord::from(child, at, causeCommandId, target));
    }
}

std::optional<contracts::Timestamp> MonitorOrchestrator::nextLimitRunOut() const {
    const std::int64_t micros = nextLimitRunOutMicros_.load();
    if (micros == noLimitRunOut) return std::nullopt;
    return contracts::Timestamp{std::chrono::microseconds{micros}};
}

void MonitorOrchestrator::refreshLimitRunOut(const std::string& subject, contracts::Timestamp at) {
    limitRunOutBySubject_.erase(subject);
    // Without a status the periodic check still comes.
    if (const auto status = dependencies_.policyCoreHost->queryStatus(subject, at, false)) {
        noteLimitRunOut(subject, *status, at);
    }
    publishNextLimitRunOut();
}

void MonitorOrchestrator::noteLimitRunOut(const std::string& subject, const PolicyCoreStatusSnapshot& status,
                                          contracts::Timestamp at) {
    std::optional<contracts::Timestamp> earliest;
    for (const PolicyCoreStatusTarget& target : status.targets) {
        // Only a target that counts a running program and has time left runs out later; one that is
        // blocked, unlocked for a while or outside its window is not counting down.
        if (!contracts::UnicodeText::equalsIgnoringCase(target.state, "active") || target.activeRuntimeCount < 1 ||
            target.remainingSeconds < 1) {
            continue;
        }
        const auto runOut = at + std::chrono::seconds(std::min(target.remainingSeconds, maxRunOutSeconds));
        if (!earliest || runOut < *earliest) earliest = runOut;
    }
    if (earliest) limitRunOutBySubject_[subject] = *earliest;
}

void MonitorOrchestrator::publishNextLimitRunOut() {
    std::int64_t earliest = noLimitRunOut;
    for (const auto& [subject, runOut] : limitRunOutBySubject_) {
        earliest = std::min<std::int64_t>(earliest, runOut.time_since_epoch().count());
    }
    nextLimitRunOutMicros_.store(earliest);
}

void MonitorOrchestrator::flushActiveUsageLocked(Lock& lock, contracts::Timestamp at) {
    // Lock and unlock events reach the engine before the tick counts the time they bound.
    reconcileSessionAccountingLocked(lock, at);

    auto result = dependencies_.policyCoreHost->tick("usage_flush", at);
    if (!result) {
        logger_.error("Usage flush failed: " + result.error().description());
        return;
    }
    executeActions(lock, "usage_flush", std::move(result->actions).value_or(Actions{}), at);

    const auto snapshot = dependencies_.policyCoreHost->exportSnapshot();
    if (!snapshot) {
        logger_.error("Usage flush failed: " + snapshot.error().description());
        return;
    }
    const auto saved = dependencies_.snapshotStore->save(*snapshot);
    if (!saved) {
        logger_.error("Usage flush failed: " + saved.error().message);
        return;
    }
    emitUsageAccrued(at, "usage_flush");
}

void MonitorOrchestrator::emitUsageAccrued(contracts::Timestamp at, std::string_view source) {
    const std::set<std::string> children = watchedPolicyIndex_.load().guardedUids;
    for (const std::string& child : children) {
        const auto status = dependencies_.policyCoreHost->queryStatus(child, at, false);
        if (!status) continue;
        if (dependencies_.vantorEvents != nullptr) dependencies_.vantorEvents->observeStatus(child, *status, at);
        for (const PolicyCoreStatusTarget& target : status->targets) {
            if (!isWorthReporting(target)) continue;
            dependencies_.diagnostics->write(DiagnosticEvent::usageAccrued,
                                             UsageAccruedRecord::from(std::string(source), at, child, target));
        }
    }
}

void MonitorOrchestrator::runDeviceLockWatchdogLocked(Lock& lock, contracts::Timestamp at) {
    if (!dependencies_.options.enableRootLockFallback) return;
    const std::int64_t timeoutSeconds = std::max<std::int64_t>(dependencies_.options.deviceLockAckTimeoutSeconds, 1);
    DeviceLockCoordinator& coordinator = *dependencies_.deviceLockCoordinator;

    // A child with a process in front (as its agent reports it) or with a demonstration lock is
    // looked at, and so is every child at the machine as the accounting counts it: the limit must
    // not hang on the child's own agent running, nor on a login manager answering.
    std::set<std::string> candidates;
    for (const auto& [subject, processId] : lastForegroundPidBySubject_) candidates.insert(subject);
    for (std::string& subject : coordinator.debugSubjectIds()) candidates.insert(std::move(subject));
    const ConsoleView console(dependencies_.consoleSessionProbe, *dependencies_.processInspector);
    const auto signedOut = [&console](const std::string& subject) {
        return console.state(subject) == ConsoleAccounting::notSignedIn;
    };
    for (const std::string& child : watchedPolicyIndex_.load().guardedUids) {
        if (console.isAtTheMachine(child)) candidates.insert(child);
    }
    // A child who has left the machine since the fallback (its log-out took effect) is owed a new
    // one when it comes back while the lock is still owed.
    std::erase_if(fallbackEnforcedSubjects_, signedOut);

    for (const std::string& subject : candidates) {
        if (subject.empty()) continue;
        const auto status = dependencies_.policyCoreHost->queryStatus(subject, at, false);
        if (!status) {
            logger_.error("device-lock watchdog status query failed for " + subject + ": " +
                          status.error().description());
            continue;
        }
        if (!coordinator.isLockOwed(subject, *status, at)) {
            // Re-arms the fallback for the next lock owed.
            fallbackEnforcedSubjects_.erase(subject);
            continue;
        }
        // Nothing to log out: the child is not signed in (or, with no login manager, runs nothing).
        if (signedOut(subject)) continue;
        const std::optional<double> silence = coordinator.secondsSinceLastPoll(subject, at);
        if (silence && *silence <= static_cast<double>(timeoutSeconds)) continue;  // the agent is alive
        // One fallback per owed lock: marked before anything else is called.
        if (!fallbackEnforcedSubjects_.insert(subject).second) continue;

        std::optional<std::int64_t> silentSeconds;
        if (silence) silentSeconds = truncatedSeconds(*silence);
        coordinator.recordLockFailed(subject, lockFailedError, silentSeconds, *status, at);

        // Logging a child out waits for the login manager's answer; the other operations go on
        // meanwhile.
        const std::string reason = fallbackReason(silentSeconds, timeoutSeconds);
        lock.unlock();
        dependencies_.sessionLogoutExecutor->enforceLogout(subject, reason);
        lock.lock();
    }
}

}  // namespace norvale::daemon
