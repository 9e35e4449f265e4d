#pragma once
// The daemon's monitoring and enforcement centre. It turns process starts and stops, process
// sweeps, foreground and idle changes, console-session states and web events into policy-engine
// events, and carries out the actions the engine answers with: it ends processes with grace, queues
// notices for the child's session agent and records candidates for the parent, with a local child
// execution guard, a soft delay after a quota ran out and relaunch-spam escalation of its own.
//
// One orchestrator per daemon, shared by the monitoring worker, the companion server, the cloud
// client and the cloud sync. No operation fails towards its caller: each logs or records its own
// problems, and the next tick retries what is periodic.
//
// Threads: one mutex guards the orchestrator's state and every public operation holds it while it
// runs. It is never held while a process is ended (terminations are carried by the daemon's
// endings, CarriedEndings) or while the web-filter coordinator works. Each public operation locks and calls its private
// "...Locked" form, which takes the held lock; the Locked forms call one another.
//
// The operations are implemented by subject: construction, the demo status file and commands
// applied in monitor_orchestrator.cpp; process starts and stops in orchestrator_process_events.cpp;
// the child execution guard in orchestrator_guard.cpp; the engine's actions in
// orchestrator_actions.cpp; the sweep in orchestrator_sweep.cpp; quota,
// usage flush and the device-lock watchdog in orchestrator_quota.cpp; activity, foreground and
// console accounting in orchestrator_activity.cpp; the web filter's entry points in
// orchestrator_web.cpp.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/events/vantor_event_tracker.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "lock_clock/console_session_probe.hpp"
#include "lock_clock/demo_status_writer.hpp"
#include "lock_clock/device_lock_coordinator.hpp"
#include "lock_clock/device_lock_fallback_enforcing.hpp"
#include "lock_clock/seen_local_account_store.hpp"
#include "lock_clock/user_activity_probe.hpp"
#include "monitoring/bundle_identifier_resolver.hpp"
#include "judging/child_execution_guard_policy.hpp"
#include "judging/child_write_access.hpp"
#include "judging/launched_code.hpp"
#include "monitoring/companion_orchestrating.hpp"
#include "monitoring/deferred_checks.hpp"
#include "monitoring/carried_endings.hpp"
#include "monitoring/host_app_resolver.hpp"
#include "monitoring/monitor_orchestrating.hpp"
#include "monitoring/orchestrator_collaborators.hpp"
#include "monitoring/process_enforcer.hpp"
#include "watching/process_lookup.hpp"
#include "watching/process_records.hpp"
#include "judging/process_path_classes.hpp"
#include "monitoring/relaunch_spam_tracker.hpp"
#include "monitoring/soft_termination_gate.hpp"
#include "watching/watched_persons.hpp"
#include "monitoring/watched_policy_index.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/login_defs.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "policy_host/policy_core_event_documents.hpp"
#include "policy_host/policy_core_host.hpp"
#include "policy_host/policy_core_processing_result.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"
#include "settings/daemon_paths.hpp"
#include "settings/monitoring_options.hpp"
#include "state/core_snapshot_store.hpp"

namespace norvale::daemon {

namespace orchestrator_testing {
class OrchestratorTestAccess;  // the tests' way to the private operations
}  // namespace orchestrator_testing

class MonitorOrchestrator final : public MonitorOrchestrating,
                                  public CompanionOrchestrating,
                                  public RemoteCommandAppliedSink {
public:
    // Collaborators and settings, fixed for the orchestrator's life. Every collaborator must outlive
    // it; the required ones must be given, an absent optional one switches off the step that needs it.
    struct Dependencies {
        PolicyCoreHost* policyCoreHost = nullptr;                         // required
        const ProcessInspector* processInspector = nullptr;               // required
        BundleIdentifierResolver* bundleIdentifierResolver = nullptr;     // required
        HostAppResolver* hostAppResolver = nullptr;                       // required
        ProcessEnforcer* processEnforcer = nullptr;                       // required
        const UserActivityProbe* userActivityProbe = nullptr;             // required
        const CompanionNoticePublishing* notificationPublisher = nullptr;  // required
        BlockedPathRecording* pathPermissionStore = nullptr;              // required
        MonitorDiagnostics* diagnostics = nullptr;                        // required
        MonitoringOptions options{};
        DaemonPaths paths{};  // where the policy file lies (the data root as resolved at start)
        CoreSnapshotStore* snapshotStore = nullptr;                       // required
        DeviceLockCoordinator* deviceLockCoordinator = nullptr;           // required
        DeviceLockFallbackEnforcing* sessionLogoutExecutor = nullptr;     // required
        SeenLocalAccountStore* seenLocalAccountStore = nullptr;
        const ConsoleSessionProbe* consoleSessionProbe = nullptr;
        const WatchedAccountSource* watchedAccounts = nullptr;
        // Where a watched child may write, beyond the fixed places any user can write to; null: only those.
        const ChildWriteAccess* childWriteAccess = nullptr;
        // Where the accounts whose programs the lifecycle watcher follows are published (the guarded
        // ones), at every sweep and quota evaluation; null: none.
        WatchedPersons* watchedPersons = nullptr;
        LumiskCoordinating* lumisk = nullptr;
        UnknownAppCandidateRecording* unknownAppCandidateStore = nullptr;
        const VantorEventTracker* vantorEvents = nullptr;
        // The wall clock of commandApplied(); required.
        const platform::WallClock* wallClock = nullptr;
        // Where the orchestrator logs; null: the system log.
        platform::LogSink* logSink = nullptr;
        // The demo status file's writer, when enableDemoStatusFile is on; required then.
        DemoStatusWriter* demoStatusWriter = nullptr;
        // The uid in front of the console when the session list names nobody in front (the login
        // manager's active session of the first seat); empty or none: unknown.
        std::function<std::optional<std::uint32_t>()> consoleUserUid{};
        // The first uid of a person account: a process of a lower uid in front is nobody's.
        std::uint32_t firstPersonUid = platform::firstPersonUid();
        // How long after a watched child's program was allowed at its start the code it has mapped
        // is looked at again: by then its loader has brought in everything its start asked for.
        std::chrono::steady_clock::duration lateCodeCheckDelay = std::chrono::milliseconds(300);
        // What each process runs (the lifecycle watcher keeps them); required.
        ProcessRecords* processRecords = nullptr;
        // Every ending of the daemon, whose registry the lifecycle watcher tells of forks (so that the
        // forks of a run being ended are stopped as they come); null: endings of the orchestrator's
        // own, which hear of no fork.
        CarriedEndings* endings = nullptr;
        // How long a judgement waits for the process events to be read, when a process's exe link
        // names another file than the one its run started, before it takes that for what it is.
        std::chrono::steady_clock::duration execWait = std::chrono::milliseconds(500);
    };

    explicit MonitorOrchestrator(Dependencies dependencies);
    // Waits for the terminations still running.
    ~MonitorOrchestrator() override;

    MonitorOrchestrator(const MonitorOrchestrator&) = delete;
    MonitorOrchestrator& operator=(const MonitorOrchestrator&) = delete;

    // --- The tick loop's operations (MonitorOrchestrating) ---
    void runSweep(contracts::Timestamp at) override;
    void handleUserActivity(contracts::Timestamp at, double idleThresholdSeconds) override;
    void evaluateActiveSessions(contracts::Timestamp at, const std::optional<std::string>& causeCommandId) override;
    void runDeviceLockWatchdog(contracts::Timestamp at) override;
    void emitDemoStatus(contracts::Timestamp at) override;
    void probeLumiskAccessDuringSetup(contracts::Timestamp at) override;
    void observeLumiskBrowserPolicy() override;
    void flushActiveUsage(contracts::Timestamp at) override;
    std::optional<contracts::Timestamp> nextLimitRunOut() const override;

    // --- Process starts and stops from the lifecycle watcher ---
    void handleProcessStarted(const ProcessStart& start, contracts::Timestamp at) override;
    // A start of which only the process id is known.
    void handleProcessStarted(std::int64_t processId, contracts::Timestamp at);
    void handleProcessStopped(std::int64_t processId, contracts::Timestamp at) override;
    // Returns when every termination under way has finished, those started meanwhile included.
    void awaitPendingTerminations();
    // Takes every pending look at a started program's code now, without waiting for its moment,
    // and returns once they are taken.
    void runLateCodeChecksNow();

    // --- The cloud client and the cloud sync ---
    // A parent's command was applied: a sweep and a quota evaluation carrying its id.
    void commandApplied(const std::string& commandId) override;
    // The policy file or the watched accounts may have changed (a policy was installed): the guarded
    // accounts are published at once, and a child guarded from now on has its running programs
    // judged at once, as starts, by the guard and the engine.
    void watchedPolicyChanged();
    // Whether a watched child was active since the last call; none when the console cannot be read.
    std::optional<bool> consumeMonitoredChildActivity();

    // --- The companion server (CompanionOrchestrating; emitDemoStatus above serves it too) ---
    bool isSessionOnConsoleUnlocked(std::string_view subject) override;
    std::optional<bool> isMonitoredChildActive();
    void observeChildStatusForVantorEvents(std::string_view subject, const PolicyCoreStatusSnapshot& status,
                                           contracts::Timestamp at) override;
    void observeSessionLockEdge(std::string_view subjectPlatformId,
                                const contracts::CompanionSessionLockEdge& edge) override;
    void reconcileSessionAccounting(contracts::Timestamp at);
    void ingestCompanionActivity(const std::optional<std::string>& subjectPlatformId,
                                 std::optional<std::int64_t> foregroundProcessId, std::optional<double> idleSeconds,
                                 double idleThreshold, contracts::Timestamp observedUtc) override;
    std::vector<contracts::CompanionWebVerdict> handleWebVisits(std::string_view subjectPlatformId,
                                                                const std::vector<contracts::CompanionWebVisit>& visits,
                                                                contracts::Timestamp observedUtc) override;
    std::vector<contracts::CompanionWebVerdict> handleWebActivity(std::string_view subjectPlatformId,
                                                                  const std::vector<contracts::CompanionWebVisit>& pools,
                                                                  const std::optional<std::string>& browser,
                                                                  contracts::Timestamp observedUtc) override;
    void handleWebVerdictResult(std::string_view subjectPlatformId, const contracts::CompanionWebVerdictResult& result,
                                contracts::Timestamp receivedAtUtc) override;
    void handleLumiskLiveness(std::string_view subjectPlatformId, const contracts::CompanionLumiskLiveness& liveness,
                              contracts::Timestamp receivedAtUtc) override;

    // The policy file's index, rebuilt when the file changed.
    WatchedPolicyIndex loadWatchedPolicyIndex();

private:
    using Lock = std::unique_lock<std::mutex>;

    // ---- construction, demo status, commands applied (monitor_orchestrator.cpp) ----
    friend class orchestrator_testing::OrchestratorTestAccess;
    void emitDemoStatusLocked(Lock& lock, contracts::Timestamp at);

    // ---- process starts and stops (orchestrator_process_events.cpp) ----
    void handleProcessStartedLocked(Lock& lock, const ProcessStart& started, contracts::Timestamp at);
    void handleProcessStoppedLocked(Lock& lock, std::int64_t processId, contracts::Timestamp at);
    bool isGuardedSubject(const std::string& subject, const WatchedPolicyIndex& index) const;
    // Reads who is guarded now (the policy's children, the watched accounts, the configured ones),
    // publishes them to the lifecycle watcher when they changed (Dependencies::watchedPersons), and
    // gives those guarded since the last call.
    std::set<std::string> noteGuardedSubjectsLocked(Lock& lock);
    // As noteGuardedSubjectsLocked(), and a sweep at `at` when someone is guarded from now on: what
    // they run was never judged as theirs.
    void judgeNewlyGuardedLocked(Lock& lock, contracts::Timestamp at);
    void guardStartWithoutPath(Lock& lock, std::int64_t processId, const std::string& subject, const SharedRun& run,
                               contracts::Timestamp at);
    // The run of `processId` as the records know it, else read now and noted in the records; none
    // when the process cannot be read.
    SharedRun runOf(std::int64_t processId) const;

    // ---- the child execution guard (orchestrator_guard.cpp) ----
    bool shouldPublishChildExecutionGuardNotice(const std::string& subject, std::string_view trackingKey,
                                                std::string_view reasonCode, contracts::Timestamp occurredAtUtc);
    // One start as the child execution guard sees it: a process and the run it is judged for.
    struct GuardedStart {
        std::int64_t processId = 0;
        std::string subject{};
        std::string appName{};
        std::optional<std::string> executablePath{};
        ExecutablePathCheck pathCheck = ExecutablePathCheck::unverified;
        std::optional<std::string> bundleId{};
        contracts::Timestamp at{};
        std::optional<contracts::Timestamp> createdAt{};  // when the process started, to know it again
        // The process lives but its program cannot be read (a path longer than the kernel gives).
        bool programUnreadable = false;
        std::optional<platform::FileIdentity> file{};  // the file its program runs from
        // It has gone already, or its id names another process, or it has run another program
        // since (an exec, told by the records and the layout of its memory): judged by what was read
        // of it at its start.
        bool gone = false;
        // The run it is judged for (what it was started with, since when); none for a parent judged
        // for its child.
        SharedRun run{};
    };
    // The start of `processId` judged for `run`, at `at`.
    GuardedStart guardedStartOf(std::int64_t processId, const SharedRun& run, contracts::Timestamp at) const;
    // The program `start` is judged to run, as the readers of its code take it.
    static JudgedExecutable judgedExecutableOf(const GuardedStart& start) {
        return {start.executablePath, start.file, start.run && start.run->fileFromExec,
                start.run && start.run->execNoticeLost};
    }
    // What the guard made of a start.
    enum class GuardOutcome { notJudged, allowed, blocked };
    // What the layout of the memory of `processId` says of an exec since `run` was read
    // (ProcessSnapshot::execLayout): none came, one came (or the process would pass for having made
    // one), or it cannot be told (the layout is not known then or now).
    enum class ExecSince { none, made, unknown };
    ExecSince execSince(std::int64_t processId, const SharedRun& run) const;
    // Whether the records show `processId` running another run than `run`, one that an exec event
    // of the kernel's started (no reading of the process, which a changed exe link may mislead).
    bool execHeardSince(std::int64_t processId, const SharedRun& run) const;
    // Whether the process has gone on to another program since the start judged (an exec came for
    // it), which is judged by a start of its own. A process whose exe link names another file
    // without an exec has not moved on: it hides what it runs. Where the kernel's exec events are
    // heard, only a run an exec event started says it has (awaited when the layout of its memory
    // shows an exec, or cannot be read); without them, a changed layout does. May wait for the
    // process events with the lock released (`lock` null: not held).
    bool hasMovedOn(Lock* lock, const GuardedStart& start) const;
    // Asks the guard about a guarded child's process (with `mappedCode`, the files it has mapped
    // executable when read already, else read after its environment) and, on a block, ends the
    // process (blockForGuard).
    GuardOutcome runChildExecutionGuard(Lock& lock, const GuardedStart& start,
                                        std::optional<std::span<const CodePlace>> mappedCode = std::nullopt);
    // Whether `processId` is in its exit or has ended: no command line is left to read of it.
    bool inItsExit(std::int64_t processId) const;
    // Judges the run of `start`, whose process is in its exit, through the first other process
    // that runs it (a fork holds the same command line and code); not judged when there is none.
    GuardOutcome judgeThroughAFork(Lock& lock, const GuardedStart& start);
    // Looks again, a moment after a guarded child's program was allowed at its start, at the code
    // it has mapped since: its loader may have brought in code that nothing at its start named.
    void scheduleLateCodeCheck(const GuardedStart& start);
    void checkLateCode(const GuardedStart& start);
    // Whether `start` is still the program judged for its process, and not being ended.
    bool isStillJudged(const GuardedStart& start) const;
    // Judges what a process of a kept verdict runs now (`runningCode`: its loader variables and
    // mappings) and ends it when that is code from a place the guard blocks.
    void judgeRunningCode(Lock& lock, const GuardedStart& start, std::span<const CodePlace> runningCode);
    // The guard's block of a process of a kept verdict for what it runs now; none when that is
    // allowed, or the process has gone on to another program. Touches none of the state the lock
    // guards, so the late check asks it without the lock.
    std::optional<ChildExecutionGuardDecision> runningCodeBlock(const GuardedStart& start,
                                                                std::span<const CodePlace> runningCode) const;
    // The guard's verdict on the start's run, kept in the records.
    void noteVerdict(const GuardedStart& start, const ChildExecutionGuardDecision& decision);
    // Ends a process the guard blocked; once ended, the block is recorded (finishChildExecutionBlock).
    void blockForGuard(Lock& lock, const GuardedStart& start, const ChildExecutionGuardDecision& decision);
    void finishChildExecutionBlock(const GuardedStart& start, const ChildExecutionGuardDecision& decision,
                                   const std::string& trackingKey, bool terminated);
    // Whether the guard allows `processId`, the parent of a process of `subject`.
    bool isAllowedParent(std::int64_t processId, const std::string& subject, const WatchedPolicyIndex& index,
                         int parentChecksLeft) const;
    // Where `subject` may write, for one judgement; empty when unknown.
    WritableByChild writableBy(const std::string& subject) const;
    // The guard's decision on a process as it runs: its executable, the code its loader variables
    // and its executable mappings bring (`mappedCode` when given, else read after the environment),
    // and for an interpreter what it runs, its parent judged up to `parentChecksLeft` generations up.
    ChildExecutionGuardDecision evaluateGuard(const GuardedStart& process, bool isWatchedApp,
                                              const WatchedPolicyIndex& index, int parentChecksLeft,
                                              std::optional<std::span<const CodePlace>> mappedCode) const;

    // ---- the engine's actions (orchestrator_actions.cpp) ----
    // `started`: the start the actions answer, whose run an ending of its process ends even when the
    // records have let it go (it ended before it was handled).
    void executeActions(Lock& lock, std::string_view source, const std::vector<PolicyCoreActionRequest>& actions,
                        contracts::Timestamp occurredAtUtc, const ProcessStart* started = nullptr);
    void handleTerminateAction(Lock& lock, const PolicyCoreActionRequest& action, contracts::Timestamp occurredAtUtc,
                               const ProcessStart* started);
    void executeNotificationAction(const PolicyCoreActionRequest& action,
                                   const std::optional<std::string>& blockedPath, contracts::Timestamp occurredAtUtc);
    bool shouldPublishBlockedNotification(const PolicyCoreActionRequest& action, contracts::Timestamp occurredAtUtc);
    static std::string buildNotificationCooldownKey(const PolicyCoreActionRequest& action);
    void submitIdleChange(Lock& lock, std::string_view eventType, const std::string& subject,
                          contracts::Timestamp occurredAtUtc);
    // What runs once the enforcer has answered (true: terminated), with the lock held, before the
    // termination counts as finished.
    using TerminationFollowUp = std::function<void(Lock& lock, bool terminated)>;
    // Starts ending `processId` (CarriedEndings) and returns; false, and nothing started, when a
    // termination of that process is already under way or no thread can carry it. A process of a
    // program being ended is ended at once. `lineage` are further processes to end with it: those
    // that run the same run of the program, `run`, whose forks are ended with it too.
    bool startTermination(Lock& lock, std::int64_t processId, std::string appName, std::string userSid,
                          std::string reason, TerminationFollowUp followUp = {},
                          std::vector<std::int64_t> lineage = {}, SharedRun run = {});
    // The processes that run `run` and still live, but `except`.
    std::vector<std::int64_t> liveProcessesRunning(const SharedRun& run, std::optional<std::int64_t> except) const;

    // ---- the sweep (orchestrator_sweep.cpp) ----
    void runSweepLocked(Lock& lock, contracts::Timestamp at);
    // Shared with the companion's activity reports.
    void trackScreenTimeActivity(const std::string& subject, std::int64_t processId, const std::string& rawProcessName,
                                 contracts::Timestamp activityStartedUtc, contracts::Timestamp observedUtc,
                                 std::string_view source);
    // The process a child's screen time is anchored on when the engine holds none: the child's
    // first "Finder" (any letter case) in listing order, else the child's first process; none when
    // the child runs nothing. Shared with the companion's activity reports.
    static const ProcessSnapshot* preferredScreenTimeAnchor(const std::vector<ProcessSnapshot>& snapshots,
                                                            std::string_view subject);
    // The engine's view of one listed process, classed as a process start is.
    PolicyCoreProcessObservationPayload observe(const ProcessSnapshot& snapshot);
    // The listed process as the program its run started, whatever its exe link has come to name
    // since; as listed when it has no run. As the engine sees it (asTheEngineSees()).
    ProcessSnapshot asStarted(const ProcessSnapshot& snapshot) const;
    // `process` as the engine is told of it: the program an emulator runs in its place (read with
    // `startedWith` when given), else as it is.
    ProcessSnapshot asTheEngineSees(const ProcessSnapshot& process, const StartedWith* startedWith) const;
    // Submits the observations but the daemon's own as one batch, carries out the answer and
    // writes the sweep's summary line.
    void submitSweepBatch(Lock& lock, const std::vector<ProcessSnapshot>& snapshots,
                          const std::vector<PolicyCoreProcessObservationPayload>& observations,
                          contracts::Timestamp at);
    // The guard over the guarded children's running processes, each judged as its start with the
    // files it has mapped executable: a process may have slipped past its start's judgement (it
    // ran before the daemon watched its child, or while its program could not be read).
    void judgeRunningProcesses(Lock& lock, const std::vector<ProcessSnapshot>& snapshots, contracts::Timestamp at);
    // Keeps every guarded child with a running process counted as active at the device.
    void trackSweepScreenTime(const std::vector<PolicyCoreHost::ScreenTimeAnchor>& anchors,
                              const std::vector<ProcessSnapshot>& snapshots, contracts::Timestamp at);

    // ---- quota, usage flush, device-lock watchdog (orchestrator_quota.cpp) ----
    void evaluateActiveSessionsLocked(Lock& lock, contracts::Timestamp at,
                                      const std::optional<std::string>& causeCommandId);
    void runDeviceLockWatchdogLocked(Lock& lock, contracts::Timestamp at);
    void flushActiveUsageLocked(Lock& lock, contracts::Timestamp at);
    // Finds when the running programs of `subject` (a watched child) next run out of time, as of
    // `at`, and makes the earliest instant of all children the one nextLimitRunOut() gives.
    void refreshLimitRunOut(const std::string& subject, contracts::Timestamp at);
    // Keeps when the running programs of `subject` run out of time by its status at `at`: the
    // earliest end of a target that counts a program and has time left.
    void noteLimitRunOut(const std::string& subject, const PolicyCoreStatusSnapshot& status, contracts::Timestamp at);
    void publishNextLimitRunOut();
    // One "quota_evaluated" per target of the child's status.
    void emitQuotaEvaluated(const std::string& child, const PolicyCoreStatusSnapshot& status, contracts::Timestamp at,
                            const std::optional<std::string>& causeCommandId);
    // One "usage_accrued" per status target worth reporting of every watched child, after the
    // event tracker has seen the child's status.
    void emitUsageAccrued(contracts::Timestamp at, std::string_view source);

    // ---- activity, foreground, console accounting (orchestrator_activity.cpp) ----
    void handleUserActivityLocked(Lock& lock, contracts::Timestamp at, double idleThreshold);
    // Returns the sessions it read; none without a probe or when they could not be read.
    std::optional<std::vector<ConsoleSession>> reconcileSessionAccountingLocked(Lock& lock, contracts::Timestamp at);
    // The watched child whose session is in front of the screen (seat0's active one), if any.
    std::optional<std::string> watchedChildAtTheScreen(const std::vector<ConsoleSession>& sessions);
    std::optional<bool> isMonitoredChildActiveLocked();
    void ingestCompanionActivityLocked(Lock& lock, const std::optional<std::string>& subjectPlatformId,
                                       std::optional<std::int64_t> foregroundProcessId,
                                       std::optional<double> idleSeconds, double idleThreshold,
                                       contracts::Timestamp observedUtc);
    // The child's process that anchors its screen time when the agent names none: "Finder" first.
    std::optional<ProcessSnapshot> screenTimeAnchorProcess(const std::string& subject) const;
    void reconcileForeground(Lock& lock, const std::optional<std::string>& subject,
                             std::optional<std::int64_t> foregroundProcessId, std::string_view source,
                             contracts::Timestamp occurredAtUtc);
    void submitForegroundChanged(Lock& lock, const std::string& subject, std::optional<std::int64_t> processId,
                                 std::string_view source, contracts::Timestamp occurredAtUtc);
    // Applies one idle measurement to every subject with a foreground process or idle now, and to
    // `childAtTheScreen`, whose session the measurement may be of.
    void reconcileIdleState(Lock& lock, double idleDuration, double idleThreshold, contracts::Timestamp occurredAtUtc,
                            const std::optional<std::string>& childAtTheScreen);

    // ---- the web filter's entry points (orchestrator_web.cpp) ----

    const Dependencies dependencies_;
    const platform::Logger logger_;
    std::mutex mutex_;

    // All below: guarded by mutex_.
    std::map<std::string, std::int64_t> lastForegroundPidBySubject_;
    std::set<std::string> idleSubjects_;
    std::map<std::string, contracts::Timestamp> lastBlockedNotificationAt_;
    std::set<std::string> fallbackEnforcedSubjects_;
    std::map<std::string, contracts::Timestamp> limitRunOutBySubject_;  // children with a program that will run out
    std::map<std::string, std::string> accountingStateBySubject_;
    bool childActiveSinceLastRead_ = false;
    const ChildExecutionGuardPolicy childExecutionGuard_;
    SoftTerminationGate softTerminationGate_;
    RelaunchSpamTracker relaunchSpamTracker_;
    WatchedPolicyIndexCache watchedPolicyIndex_;
    const OwnProcessRoots ownProcessRoots_;
    std::optional<std::set<std::string>> guardedSubjects_;  // as last published; none before the first time
    // The policy's children as of the policy the engine last installed: the engine has judged what
    // each runs. None before the first sweep.
    std::optional<std::set<std::string>> engineJudgedChildren_;

    // The looks at started programs' code a moment later; stopped before anything else when the
    // orchestrator goes.
    DeferredChecks lateCodeChecks_;

    // Every ending (Dependencies::endings, else ownEndings_), one per process id at a time, and what
    // they are ending now; their own locks, taken under mutex_. The orchestrator's own endings go
    // before the state their follow-ups touch, once every one of them has ended.
    std::optional<CarriedEndings> ownEndings_;
    CarriedEndings& carriedEndings_;
    const EndingsUnderWay& endings_;

    // The earliest of limitRunOutBySubject_ in microseconds since the epoch, or noLimitRunOut; read
    // without the mutex.
    static constexpr std::int64_t noLimitRunOut = std::numeric_limits<std::int64_t>::max();
    std::atomic<std::int64_t> nextLimitRunOutMicros_{noLimitRunOut};
};

}  // namespace norvale::daemon
