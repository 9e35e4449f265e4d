// The periodic sweep over every running process, and the step that keeps a child's screen time
// anchored in the engine.

#include "monitoring/monitor_orchestrator.hpp"

#include <string>
#include <utility>

#include "diagnostics/diagnostic_events.hpp"
#include "judging/launched_code.hpp"
#include "watching/app_policy_normalization.hpp"
#include "monitoring/monitoring_diagnostic_records.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/free_memory.hpp"
#include "policy_host/policy_core_coding.hpp"

namespace norvale::daemon {

namespace {

// Whether the process still runs under the subject's uid: a vanished process has no owner, and a
// reused id belongs to someone else or to a later process of the child's that the engine is free
// to count.
bool isOwnedBy(const ProcessInspector& inspector, std::int64_t processId, const std::string& subject) {
    const auto owner = inspector.ownerUserId(processId);
    return owner && std::to_string(*owner) == subject;
}

constexpr std::string_view sweepScreenTimeSource = "sweep_screen_time";

}  // namespace

void MonitorOrchestrator::runSweep(contracts::Timestamp at) {
    {
        Lock lock(mutex_);
        noteGuardedSubjectsLocked(lock);  // the sweep judges everyone's programs anyway
        // The engine loaded the policy before the first sweep: what its children run is judged by it
        // from here on.
        if (!engineJudgedChildren_) engineJudgedChildren_ = watchedPolicyIndex_.load().guardedUids;
        runSweepLocked(lock, at);
    }
    // A sweep reads every process of the machine and hands them all to the engine at once; the next
    // one is minutes away, so the megabytes that took go back to the system now.
    platform::returnFreedMemory();
}

void MonitorOrchestrator::runSweepLocked(Lock& lock, contracts::Timestamp at) {
    PolicyCoreHost& host = *dependencies_.policyCoreHost;
    const ProcessInspector& inspector = *dependencies_.processInspector;

    // Without anchors every guarded child with a running process is tracked afresh below.
    std::vector<PolicyCoreHost::ScreenTimeAnchor> anchors = host.getScreenTimeAnchors().value_or(
        std::vector<PolicyCoreHost::ScreenTimeAnchor>{});
    const std::vector<ProcessSnapshot> snapshots = inspector.collectProcesses();

    std::vector<PolicyCoreProcessObservationPayload> observations;
    observations.reserve(snapshots.size());
    for (const ProcessSnapshot& snapshot : snapshots) observations.push_back(observe(asStarted(snapshot)));

    if (dependencies_.lumisk != nullptr) {
        const std::set<std::string> children = watchedPolicyIndex_.load().guardedUids;
        std::vector<LumiskCoordinating::BrowserProcess> processes;
        processes.reserve(snapshots.size());
        for (std::size_t i = 0; i < snapshots.size(); ++i) {
            processes.push_back({.snapshot = snapshots[i], .bundleId = observations[i].bundleId});
        }
        lock.unlock();
        dependencies_.lumisk->enforceSupervision(children, processes, at);
        lock.lock();
    }

    submitSweepBatch(lock, snapshots, observations, at);
    judgeRunningProcesses(lock, snapshots, at);
    trackSweepScreenTime(anchors, snapshots, at);
}

void MonitorOrchestrator::judgeRunningProcesses(Lock& lock, const std::vector<ProcessSnapshot>& snapshots,
                                                contracts::Timestamp at) {
    if (!dependencies_.options.enableChildExecutionGuard) return;
    const WatchedPolicyIndex index = watchedPolicyIndex_.load();
    ProcessRecords& records = *dependencies_.processRecords;

    // A process whose run the guard allowed keeps that verdict (the verdict of the exec that
    // started it, which its forks share): only what it runs besides is looked at. One never judged
    // (it ran before the daemon watched its child, or slipped past its start), or one whose run was
    // blocked and runs on, is judged as a start, by its run.
    struct Look {
        GuardedStart process;
        bool judgedBefore = false;
        std::optional<std::vector<CodePlace>> code{};  // the running code, or the mapped code of a start
    };
    std::vector<Look> looks;
    std::vector<const ProcessSnapshot*> unrecorded;
    for (const ProcessSnapshot& snapshot : snapshots) {
        if (!isGuardedSubject(snapshot.userSid, index) || endings_.isEnding(snapshot.processId)) continue;
        const auto record = records.find(snapshot.processId);
        if (!record || !record->run) {
            unrecorded.push_back(&snapshot);
            continue;
        }
        if (endings_.isBeingEnded(record->run)) continue;  // its run's ending holds it
        const bool allowed = record->verdict && !record->verdict->blocked;
        looks.push_back({.process = guardedStartOf(snapshot.processId, record->run, at), .judgedBefore = allowed});
    }

    // The mappings of many processes take a while to read: starts go on meanwhile.
    lock.unlock();
    const ProcessInspector& inspector = *dependencies_.processInspector;
    // A process the records hold no run of (the account was not followed yet) is read now, and
    // its run noted.
    for (const ProcessSnapshot* snapshot : unrecorded) {
        if (const SharedRun run = runOf(snapshot->processId)) {
            looks.push_back({.process = guardedStartOf(snapshot->processId, run, at)});
        }
    }
    for (Look& look : looks) {
        const GuardedStart& process = look.process;
        const JudgedExecutable program = judgedExecutableOf(process);
        look.code = look.judgedBefore ? readRunningCode(inspector, process.processId, program)
                                      : readMappedCode(inspector, process.processId, program);
    }
    lock.lock();

    for (const Look& look : looks) {
        const GuardedStart& process = look.process;
        if (!look.code || endings_.isEnding(process.processId)) continue;  // gone, or being ended
        if (process.executablePath &&
            ownProcessRoots_.isVantorOwn(*process.executablePath, process.pathCheck == ExecutablePathCheck::verified)) {
            continue;
        }
        // It ran another program meanwhile: that program's start judges it.
        if (!records.runs(process.processId, process.run)) continue;
        if (look.judgedBefore) {
            judgeRunningCode(lock, process, *look.code);
            continue;
        }
        if (const auto verdict = records.verdictOf(process.run); verdict && !verdict->blocked) continue;  // judged meanwhile
        runChildExecutionGuard(lock, process, *look.code);
    }
}

ProcessSnapshot MonitorOrchestrator::asStarted(const ProcessSnapshot& snapshot) const {
    // A process runs the program its run started until it runs another (an exec, which makes a new
    // run). One whose exe link has come to name another file without an exec (a program that hides
    // behind a trusted file) is still the program its run started, for the engine too: its time and
    // its limits stay its own.
    const auto record = dependencies_.processRecords->find(snapshot.processId);
    if (!record || !record->run || record->run->program.executablePath.empty()) return asTheEngineSees(snapshot, nullptr);
    const ProcessSnapshot& program = record->run->program;
    ProcessSnapshot started = snapshot;
    started.executablePath = program.executablePath;
    started.executablePathVerified = program.executablePathVerified;
    started.appName = program.appName;
    started.executableFile = program.executableFile;
    return asTheEngineSees(started, &record->run->startedWith);
}

ProcessSnapshot MonitorOrchestrator::asTheEngineSees(const ProcessSnapshot& process, const StartedWith* startedWith) const {
    // An emulator, or the loader run as a program, runs another program in its place: a limited
    // game run under an emulator is that game to the engine, its time and its limits its own.
    if (process.executablePath.empty() || !childExecutionGuard_.judgesByGuest(process.appName)) return process;
    const auto guest = guestProgram(*dependencies_.processInspector, process.processId, process.executablePath,
                                    startedWith);
    if (!guest) return process;
    ProcessSnapshot seen = process;
    seen.executablePath = guest->path;
    seen.executablePathVerified = guest->isVerified;
    seen.appName = AppPolicyNormalization::appName(guest->path);
    seen.executableFile.reset();
    return seen;
}

PolicyCoreProcessObservationPayload MonitorOrchestrator::observe(const ProcessSnapshot& snapshot) {
    std::optional<std::string> path;
    if (!snapshot.executablePath.empty()) path = snapshot.executablePath;
    const bool verified = snapshot.executablePathVerified;
    return {
        .platform = std::string(PolicyCorePlatform::macOS),
        .subjectPlatformId = snapshot.userSid,
        .processId = snapshot.processId,
        .processStartedAtUtc = snapshot.creationUtc,
        .rawProcessName = snapshot.appName,
        .normalizedPath = path,
        .bundleId = dependencies_.bundleIdentifierResolver->bundleIdentifier(snapshot.processId, path),
        .pathPresent = path.has_value(),
        .isTrustedLocation = isTrustedInstallLocation(path, verified),
        .isOsComponent = isOsComponent(path, verified),
        .hostExecutablePath = path ? dependencies_.hostAppResolver->hostExecutablePath(*path) : std::nullopt,
    };
}

void MonitorOrchestrator::submitSweepBatch(Lock& lock, const std::vector<ProcessSnapshot>& snapshots,
                                           const std::vector<PolicyCoreProcessObservationPayload>& observations,
                                           contracts::Timestamp at) {
    // The daemon's own programs are counted but never judged.
    PolicyCoreProcessSnapshotBatchPayload batch{.scope = "sweep"};
    for (std::size_t i = 0; i < observations.size(); ++i) {
        const bool own = observations[i].normalizedPath &&
                         ownProcessRoots_.isVantorOwn(observations[i].normalizedPath,
                                                      snapshots[i].executablePathVerified);
        if (!own) batch.observations.push_back(observations[i]);
    }

    const auto result = dependencies_.policyCoreHost->submitEvent("process_snapshot_batch", "sweep", at, batch);
    if (!result) {
        logger_.error("Sweep failed: " + result.error().description());
        return;
    }
    executeActions(lock, "sweep", result->actions.value_or(std::vector<PolicyCoreActionRequest>{}), at);
    dependencies_.diagnostics->write(DiagnosticEvent::processDecision,
                                     SweepDiagnostic{.observed = static_cast<std::int64_t>(observations.size())});
}

void MonitorOrchestrator::trackSweepScreenTime(const std::vector<PolicyCoreHost::ScreenTimeAnchor>& anchors,
                                               const std::vector<ProcessSnapshot>& snapshots,
                                               contracts::Timestamp at) {
    const ProcessInspector& inspector = *dependencies_.processInspector;

    // Anchors whose process still runs under the child keep the child's activity going.
    std::set<std::string> anchoredSubjects;
    for (const PolicyCoreHost::ScreenTimeAnchor& anchor : anchors) {
        if (!isOwnedBy(inspector, anchor.processId, anchor.subjectPlatformId)) continue;
        anchoredSubjects.insert(anchor.subjectPlatformId);
        trackScreenTimeActivity(anchor.subjectPlatformId, anchor.processId, anchor.rawProcessName, at, at,
                                sweepScreenTimeSource);
    }

    // Every other guarded child with a running process is anchored on one of them.
    const std::set<std::string> children = watchedPolicyIndex_.load().guardedUids;
    for (const std::string& child : children) {
        if (anchoredSubjects.contains(child)) continue;
        const ProcessSnapshot* anchor = preferredScreenTimeAnchor(snapshots, child);
        if (anchor == nullptr) continue;
        trackScreenTimeActivity(child, anchor->processId, anchor->appName, at, at, sweepScreenTimeSource);
    }
}

const ProcessSnapshot* MonitorOrchestrator::preferredScreenTimeAnchor(const std::vector<ProcessSnapshot>& snapshots,
                                                                     std::string_view subject) {
    const ProcessSnapshot* first = nullptr;
    for (const ProcessSnapshot& snapshot : snapshots) {
        if (snapshot.userSid != subject) continue;
        if (contracts::UnicodeText::equalsIgnoringCase(snapshot.appName, "Finder")) return &snapshot;
        if (first == nullptr) first = &snapshot;
    }
    return first;
}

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
