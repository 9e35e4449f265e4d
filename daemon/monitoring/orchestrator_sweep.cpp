// The periodic sweep over every running process, and the step that keeps a child's screen time
// anchored in the engine.

#include "monitoring/monitor_orchestrator.hpp"

#include <string>

#include "diagnostics/diagnostic_events.hpp"
#include "monitoring/monitoring_diagnostic_records.hpp"

namespace norvale::daemon {

namespace {

// Whether the process still runs under the subject's uid: a vanished process has no owner, and a
// reused id belongs to someone else or to a later process of the child's that the engine is free
// to count.
bool isOwnedBy(const ProcessInspector& inspector, std::int64_t processId, const std::string& subject) {
    const auto owner = inspector.ownerUserId(processId);
    return owner && std::to_string(*owner) == subject;
}

}  // namespace

void MonitorOrchestrator::runSweep(contracts::Timestamp at) {
    Lock lock(mutex_);
    runSweepLocked(lock, at);
}

void MonitorOrchestrator::runSweepLocked(Lock&, contracts::Timestamp) {}

void MonitorOrchestrator::trackScreenTimeActivity(const std::string& subject, std::int64_t processId,
                                                  const std::string& rawProcessName,
                                                  contracts::Timestamp activityStartedUtc,
                                                  contracts::Timestamp observedUtc, std::string_view source) {
    const ProcessInspector& inspector = *dependencies_.processInspector;
    const auto isProcessAlive = [&inspector, &subject](std::int64_t candidate) {
        return isOwnedBy(inspector, candidate, subject);
    };
    const auto tracked = dependencies_.policyCoreHost->ensureScreenTimeTracked(
        subject, processId, rawProcessName, activityStartedUtc, observedUtc, source, isProcessAlive);
    if (!tracked) {
        logger_.error("Screen-time anchor failed for " + subject + " (" + std::string(source) +
                      "): " + tracked.error().description());
        return;
    }
    if (!*tracked) return;
    dependencies_.diagnostics->write(DiagnosticEvent::screenTimeActivityTracked,
                                     ScreenTimeActivityTrackedRecord{
                                         .source = std::string(source),
                                         .userSid = subject,
                                         .processId = processId,
                                         .rawProcessName = rawProcessName,
                                         .activityStartedUtc = activityStartedUtc,
                                         .observedUtc = observedUtc,
                                     });
}

}  // namespace norvale::daemon
