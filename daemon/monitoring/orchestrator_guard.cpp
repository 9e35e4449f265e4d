// The child execution guard over a watched child's process: its judgement at a start or a sweep,
// the ending of a blocked process with its record and notice, and the look at the code a process
// loaded once its loader has run.

#include <algorithm>
#include <charconv>

#include "diagnostics/diagnostic_events.hpp"
#include "watching/app_policy_normalization.hpp"
#include "judging/launched_code.hpp"
#include "monitoring/monitor_orchestrator.hpp"
#include "monitoring/monitoring_diagnostic_records.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

namespace {

using contracts::UnicodeText::lowercased;

// How far up a chain of shells the guard looks for a trusted parent; a longer chain counts as not
// allowed.
constexpr int maxParentChecks = 8;

}  // namespace

MonitorOrchestrator::GuardedStart MonitorOrchestrator::guardedStartOf(std::int64_t processId, const SharedRun& run,
                                                                      contracts::Timestamp at) const {
    const ProcessSnapshot& program = run->program;
    std::optional<std::string> path;
    if (!program.executablePath.empty()) path = program.executablePath;
    const ProcessRecords& records = *dependencies_.processRecords;
    const ProcessInspector& inspector = *dependencies_.processInspector;
    // Read once: its start now says both whether it lives and whether its id still names it.
    const std::optional<contracts::Timestamp> createdNow = inspector.creationUtc(processId);
    // A fork shares the run its parent's exec started: its own start is its own.
    const std::optional<contracts::Timestamp> createdAt =
        program.processId == processId ? program.creationUtc : createdNow;
    const bool alive = createdNow.has_value() || inspector.isAlive(processId);
    // Its records name another run when an exec came for it since. One read again after lost
    // events may name another run with none (a read that took a changed exe link for an exec):
    // the layout of its memory tells then.
    const bool ranAnother = !records.runs(processId, run) &&
                            (execHeardSince(processId, run) || execSince(processId, run) != ExecSince::none);
    return GuardedStart{
        .processId = processId,
        .subject = program.userSid,
        .appName = path ? AppPolicyNormalization::appName(*path) : program.appName,
        .executablePath = path,
        .pathCheck = program.executablePathVerified ? ExecutablePathCheck::verified : ExecutablePathCheck::unverified,
        .bundleId = path ? dependencies_.bundleIdentifierResolver->bundleIdentifier(processId, *path) : std::nullopt,
        .at = at,
        .createdAt = createdAt,
        .programUnreadable = !path,
        .file = program.executableFile,
        .gone = ranAnother || !alive || (createdAt && createdNow != createdAt),
        .run = run,
    };
}

MonitorOrchestrator::GuardOutcome MonitorOrchestrator::runChildExecutionGuard(
    Lock& lock, const GuardedStart& start, std::optional<std::span<const CodePlace>> mappedCode) {
    if (!dependencies_.options.enableChildExecutionGuard) return GuardOutcome::notJudged;
    const WatchedPolicyIndex index = watchedPolicyIndex_.load();
    if (!isGuardedSubject(start.subject, index)) return GuardOutcome::notJudged;
    // An interpreter is judged by its script, an emulator by its guest: neither can be read once it
    // has gone.
    const bool judgedByCommandLine = childExecutionGuard_.judgedInterpreter(start.appName) != nullptr ||
                                     childExecutionGuard_.judgesByGuest(start.appName);
    if (start.gone && judgedByCommandLine) return GuardOutcome::notJudged;

    // A bundle identifier found from a path the process may not be running says nothing about it.
    const bool isWatchedApp = start.pathCheck == ExecutablePathCheck::verified && index.isWatched(start.bundleId);
    const ChildExecutionGuardDecision decision = evaluateGuard(start, isWatchedApp, index, maxParentChecks, mappedCode);
    if (!decision.isBlocked) {
        noteVerdict(start, decision);
        return GuardOutcome::allowed;
    }
    // A process whose program could not be read may have been in the middle of its exit: one
    // that has gone on a second look ran nothing worth a record.
    if (start.programUnreadable && !dependencies_.processInspector->snapshot(start.processId)) {
        return GuardOutcome::notJudged;
    }
    // One caught in its exit has no command line left to be judged by (a program that daemonises
    // ends its first process at once): its run is judged through a fork that runs it, if any.
    if (judgedByCommandLine && inItsExit(start.processId)) return judgeThroughAFork(lock, start);
    if (hasMovedOn(&lock, start)) return GuardOutcome::allowed;
    noteVerdict(start, decision);
    blockForGuard(lock, start, decision);
    return GuardOutcome::blocked;
}

bool MonitorOrchestrator::inItsExit(std::int64_t processId) const {
    const ProcessInspector& inspector = *dependencies_.processInspector;
    // Its memory let go, it has no command line; ended, not even its program shows.
    if (const auto facts = inspector.launchFacts(processId, {})) return !facts->arguments;
    return !inspector.executablePath(processId);
}

MonitorOrchestrator::GuardOutcome MonitorOrchestrator::judgeThroughAFork(Lock& lock, const GuardedStart& start) {
    if (!start.run) return GuardOutcome::notJudged;
    for (const std::int64_t fork : dependencies_.processRecords->processesRunning(start.run)) {
        if (fork == start.processId || inItsExit(fork)) continue;
        // A fork that has run another program since, whose exec the records have not heard yet
        // (the events come late on a busy machine), holds that program's command line: read as the
        // interpreter's, it would judge a command it never ran.
        if (execSince(fork, start.run) == ExecSince::made) continue;
        return runChildExecutionGuard(lock, guardedStartOf(fork, start.run, start.at));
    }
    return GuardOutcome::notJudged;
}

void MonitorOrchestrator::noteVerdict(const GuardedStart& start, const ChildExecutionGuardDecision& decision) {
    dependencies_.processRecords->judged(start.run,
                                         RunVerdict{.blocked = decision.isBlocked, .reasonCode = decision.reasonCode});
}

void MonitorOrchestrator::scheduleLateCodeCheck(const GuardedStart& start) {
    lateCodeChecks_.schedule([this, start] { checkLateCode(start); });
}

bool MonitorOrchestrator::isStillJudged(const GuardedStart& start) const {
    if (endings_.isEnding(start.processId)) return false;
    // Another program of the process has its own start and its own late check; a process that took
    // its id since is none of this start's.
    return dependencies_.processRecords->runs(start.processId, start.run) &&
           (!start.createdAt || dependencies_.processInspector->creationUtc(start.processId) == start.createdAt);
}

void MonitorOrchestrator::checkLateCode(const GuardedStart& start) {
    {
        Lock lock(mutex_);
        if (!isStillJudged(start)) return;
    }
    // The mappings of a large program take a while to read and judge: starts go on meanwhile.
    const ProcessInspector& inspector = *dependencies_.processInspector;
    const auto running = readRunningCode(inspector, start.processId, judgedExecutableOf(start));
    if (!running) return;
    const auto block = runningCodeBlock(start, *running);
    if (!block) return;
    Lock lock(mutex_);
    if (!isStillJudged(start)) return;
    blockForGuard(lock, start, *block);
}

void MonitorOrchestrator::judgeRunningCode(Lock& lock, const GuardedStart& start,
                                           std::span<const CodePlace> runningCode) {
    if (!dependencies_.options.enableChildExecutionGuard) return;
    if (const auto block = runningCodeBlock(start, runningCode)) blockForGuard(lock, start, *block);
}

std::optional<ChildExecutionGuardDecision> MonitorOrchestrator::runningCodeBlock(
    const GuardedStart& start, std::span<const CodePlace> runningCode) const {
    const WritableByChild writable = writableBy(start.subject);
    if (!childExecutionGuard_.loadsBlockedCode(runningCode, writable)) return std::nullopt;
    if (hasMovedOn(nullptr, start)) return std::nullopt;  // its new program has a start, and looks, of its own
    return childExecutionGuard_.evaluate(start.appName, start.executablePath, start.pathCheck, false, {}, {},
                                         runningCode, writable);
}

void MonitorOrchestrator::runLateCodeChecksNow() { lateCodeChecks_.runPendingNow(); }

void MonitorOrchestrator::blockForGuard(Lock& lock, const GuardedStart& start,
                                        const ChildExecutionGuardDecision& decision) {
    // An ending of its run holds whatever that run forks from now on.
    if (endings_.isBeingEnded(start.run)) return;
    const std::string trackingKey = start.bundleId.value_or(lowercased(start.appName));
    // What it forked runs the same run, and is ended with it: a copy whose parent has gone, a
    // worker of the blocked program. Nothing else: another process of the child that runs the
    // same file started on its own, and is judged on its own.
    std::vector<std::int64_t> lineage = liveProcessesRunning(start.run, start.processId);
    std::int64_t target = start.processId;
    if (start.gone) {
        // The process judged has gone, or its id names another program now: what it forked is
        // ended, through one of them; with none left there is nothing to end.
        if (lineage.empty()) {
            finishChildExecutionBlock(start, decision, trackingKey, false);
            return;
        }
        target = lineage.front();
        lineage.erase(lineage.begin());
    }
    // The grace of the termination must not hold up later starts: the record, the notice and the
    // relaunch count follow once it has ended.
    startTermination(
        lock, target, start.appName, start.subject, decision.reasonCode,
        [this, start, decision, trackingKey](Lock&, bool terminated) {
            finishChildExecutionBlock(start, decision, trackingKey, terminated);
        },
        std::move(lineage), start.run);
}

void MonitorOrchestrator::finishChildExecutionBlock(const GuardedStart& start,
                                                    const ChildExecutionGuardDecision& decision,
                                                    const std::string& trackingKey, bool terminated) {
    std::string_view notice = ChildExecutionGuardDiagnostic::noticeNotTerminated;
    if (terminated) {
        notice = shouldPublishChildExecutionGuardNotice(start.subject, trackingKey, decision.reasonCode, start.at)
                     ? ChildExecutionGuardDiagnostic::noticeNotified
                     : ChildExecutionGuardDiagnostic::noticeCooldown;
    }
    dependencies_.diagnostics->write(
        DiagnosticEvent::childExecutionGuardBlock,
        ChildExecutionGuardDiagnostic::from(start.subject, start.processId, start.appName, decision, notice));
    const auto& publisher = *dependencies_.notificationPublisher;
    if (notice == ChildExecutionGuardDiagnostic::noticeNotified) {
        publisher.publishChildExecutionBlocked(start.subject, start.appName, trackingKey,
                                               decision.normalizedPath.value_or(""));
    }

    if (!relaunchSpamTracker_.isEnabled()) return;
    const RelaunchSpamAssessment assessment =
        relaunchSpamTracker_.record(start.subject + "|" + lowercased(trackingKey), start.at);
    if (!assessment.isEscalated) return;
    dependencies_.diagnostics->write(DiagnosticEvent::relaunchSpamEscalated,
                                     RelaunchSpamDiagnostic{.subjectPlatformId = start.subject,
                                                            .trackingKey = trackingKey,
                                                            .attemptsInWindow = assessment.attemptsInWindow});
    publisher.publishBlocked(start.subject, start.appName, trackingKey);
}

bool MonitorOrchestrator::execHeardSince(std::int64_t processId, const SharedRun& run) const {
    const auto record = dependencies_.processRecords->find(processId);
    return record && record->run && record->run != run && record->run->fromExec;
}

MonitorOrchestrator::ExecSince MonitorOrchestrator::execSince(std::int64_t processId, const SharedRun& run) const {
    const std::optional<platform::ExecLayout>& before = run->program.execLayout;
    if (!before) return ExecSince::unknown;
    const auto now = dependencies_.processInspector->execLayout(processId);
    if (!now) return ExecSince::unknown;
    return *now == *before ? ExecSince::none : ExecSince::made;
}

bool MonitorOrchestrator::hasMovedOn(Lock* lock, const GuardedStart& start) const {
    // A shell's script and parent are read a moment after its start. A wrapper script ends by
    // running the program it wraps in the same process; read after that, they describe that program
    // and not the shell, and a block would end the program, which its own start judges. So a block
    // is dropped when the process has run another program since the start judged: an exec, which
    // lays out its memory anew. Its exe link and mappings say nothing of that: a program can make
    // them name any file it likes.
    if (start.gone || !start.run) return false;
    if (execHeardSince(start.processId, start.run)) return true;
    const ExecSince exec = execSince(start.processId, start.run);
    if (exec == ExecSince::none) return false;
    const ProcessRecords& records = *dependencies_.processRecords;
    // The poll: its next look starts the program that exec ran.
    if (!records.hearsExecs()) return exec == ExecSince::made;
    // The kernel's exec events tell every exec: one made before this look was sent before it, so
    // the watcher has it in hand within moments. It is waited for without the lock. A layout
    // changed with no exec (a process that would pass for having made one) leaves the records as
    // they were.
    const std::uint64_t looked = monotonicNowNs();
    if (lock != nullptr) lock->unlock();
    (void)records.awaitEventsThrough(looked, std::chrono::steady_clock::now() + dependencies_.execWait);
    if (lock != nullptr) lock->lock();
    return execHeardSince(start.processId, start.run);
}

WritableByChild MonitorOrchestrator::writableBy(const std::string& subject) const {
    if (dependencies_.childWriteAccess == nullptr) return {};
    std::uint32_t uid = 0;
    const auto [end, error] = std::from_chars(subject.data(), subject.data() + subject.size(), uid);
    if (error != std::errc() || end != subject.data() + subject.size()) return {};
    return dependencies_.childWriteAccess->forAccount(uid);
}

bool MonitorOrchestrator::isAllowedParent(std::int64_t processId, const std::string& subject,
                                          const WatchedPolicyIndex& index, int parentChecksLeft) const {
    // A parent whose run the guard has judged is what the guard made of it.
    const auto record = dependencies_.processRecords->find(processId);
    if (record && record->run && record->verdict) return !record->verdict->blocked;
    // Else it is judged as the guard would judge it, by the file it runs (and, for an interpreter,
    // by what it was started with); a parent that has gone or whose path is not its own cannot
    // vouch for anything.
    std::optional<GuardedStart> parent;
    if (record && record->run && record->run->program.executablePathVerified &&
        !record->run->program.executablePath.empty()) {
        parent = guardedStartOf(processId, record->run, {});
    } else {
        const auto executable = dependencies_.processInspector->executablePath(processId);
        if (!executable || executable->path.empty() || !executable->verified) return false;
        parent = GuardedStart{.processId = processId,
                              .appName = AppPolicyNormalization::appName(executable->path),
                              .executablePath = executable->path,
                              .pathCheck = ExecutablePathCheck::verified,
                              .bundleId = dependencies_.bundleIdentifierResolver->bundleIdentifier(processId,
                                                                                                   executable->path)};
    }
    parent->subject = subject;
    const bool isWatchedApp = index.isWatched(parent->bundleId);
    // What the parent loaded was judged when it started.
    return !evaluateGuard(*parent, isWatchedApp, index, parentChecksLeft, std::span<const CodePlace>{}).isBlocked;
}

ChildExecutionGuardDecision MonitorOrchestrator::evaluateGuard(const GuardedStart& process, bool isWatchedApp,
                                                               const WatchedPolicyIndex& index, int parentChecksLeft,
                                                               std::optional<std::span<const CodePlace>> mappedCode) const {
    const ProcessInspector& inspector = *dependencies_.processInspector;
    // A watched child's process is read for the code it runs besides its executable: the loader's
    // variables always, an interpreter's command line and variables when it is one.
    const InterpreterSyntax* interpreter = childExecutionGuard_.judgedInterpreter(process.appName);
    LaunchedCode code = readLaunchedCode(inspector, process.processId, process.executablePath.value_or(""), interpreter,
                                         process.run ? &process.run->startedWith : nullptr);
    // An interpreter, also one an emulator runs, may be a trusted parent's command.
    const bool runsAnInterpreter = code.interpreter.has_value();
    InterpreterContext context = std::move(code.interpreter).value_or(InterpreterContext{});
    const std::int64_t parent = code.parentProcessId;
    if (runsAnInterpreter && parent > 0 && parentChecksLeft > 0) {
        context.parentIsAllowed = [this, parent, &subject = process.subject, &index, parentChecksLeft] {
            return isAllowedParent(parent, subject, index, parentChecksLeft - 1);
        };
    }
    if (mappedCode) {
        code.loaded.insert(code.loaded.end(), mappedCode->begin(), mappedCode->end());
    } else if (auto mapped = readMappedCode(inspector, process.processId, judgedExecutableOf(process))) {
        // Read after the environment: a preloaded library that blanks its variable once loaded has
        // been mapped by the time the variable reads blank, so one or the other names it.
        code.loaded.insert(code.loaded.end(), mapped->begin(), mapped->end());
    }
    // A program the kernel cannot name runs from nowhere the guard can judge, so from nowhere it
    // trusts; the setting that blocks missing paths has its own say.
    if (process.programUnreadable && !dependencies_.options.blockChildExecutablesWithMissingPath) {
        code.loaded.push_back(unreadableProgramPlace());
    }
    return childExecutionGuard_.evaluate(process.appName, process.executablePath, process.pathCheck, isWatchedApp, {},
                                         context, code.loaded, writableBy(process.subject));
}

bool MonitorOrchestrator::shouldPublishChildExecutionGuardNotice(const std::string& subject,
                                                                 std::string_view trackingKey,
                                                                 std::string_view reasonCode,
                                                                 contracts::Timestamp occurredAtUtc) {
    const std::int64_t cooldown = dependencies_.options.blockedNotificationCooldownSeconds;
    if (cooldown < 1) return true;
    const auto ageOf = [&](contracts::Timestamp stored) {
        return std::chrono::duration<double>(occurredAtUtc - stored).count();
    };
    const std::string key =
        subject + "|" + lowercased(trackingKey) + "|child_execution_blocked|" + std::string(reasonCode);
    if (const auto found = lastBlockedNotificationAt_.find(key);
        found != lastBlockedNotificationAt_.end() && ageOf(found->second) < static_cast<double>(cooldown)) {
        return false;
    }
    if (lastBlockedNotificationAt_.size() > 63) {
        std::erase_if(lastBlockedNotificationAt_,
                      [&](const auto& entry) { return !(ageOf(entry.second) < static_cast<double>(cooldown)); });
    }
    lastBlockedNotificationAt_[key] = occurredAtUtc;
    return true;
}

}  // namespace norvale::daemon
