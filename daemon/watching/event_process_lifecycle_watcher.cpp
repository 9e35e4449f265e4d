#include "watching/event_process_lifecycle_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "watching/app_policy_normalization.hpp"
#include "norvale/platform/exec_program.hpp"
#include "norvale/platform/signals.hpp"

namespace norvale::daemon {

namespace {

// How long the watcher waits for events when no pass has anything to do; a pass then still runs.
constexpr double idleWaitSeconds = 60;
// How many pass intervals a process awaiting its start that shows an exec under way is given for
// its exec to end.
constexpr double awaitedExecPatience = 5;
// The most exec opens held for one process whose execs are not heard yet.
constexpr std::size_t maxExecOpensPerProcess = 64;

}  // namespace

EventProcessLifecycleWatcher::EventProcessLifecycleWatcher(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      records_(*dependencies_.records),
      logger_("com.norvale.vantor.mr", "lifecycle-watcher"),
      holdWakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventProcessLifecycleWatcher::~EventProcessLifecycleWatcher() {
    std::lock_guard lock(mutex_);
    task_.reset();
    records_.onEventWaiter({});
    if (dependencies_.forks != nullptr) dependencies_.forks->disconnect();
    records_.execsHeard(false);
}

double EventProcessLifecycleWatcher::now() const {
    return (dependencies_.clock != nullptr ? *dependencies_.clock : systemClock_).uptimeSeconds();
}

std::uint64_t EventProcessLifecycleWatcher::nowNs() const { return nanoseconds(now()); }

std::uint64_t EventProcessLifecycleWatcher::nanoseconds(double seconds) {
    return seconds <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

const std::set<std::string>& EventProcessLifecycleWatcher::loaderVariableNames() {
    static const std::set<std::string> names(loaderCodeVariables.begin(), loaderCodeVariables.end());
    return names;
}

ProgramRun EventProcessLifecycleWatcher::runOf(ProcessStartReading reading, std::uint64_t sinceNs, bool fromExec) {
    ProgramRun run{.program = std::move(reading.snapshot), .sinceNs = sinceNs, .fromExec = fromExec};
    if (auto& facts = reading.launchFacts) {
        run.startedWith.arguments = std::move(facts->arguments);
        run.startedWith.loaderVariables = std::move(facts->environment);
        // A shell reads its commands from a file on its standard input.
        if (facts->standardInput == platform::StandardInputKind::regularFile && facts->standardInputFile) {
            run.startedWith.standardInputFile = std::move(facts->standardInputFile->path);
        }
    }
    run.startedWith.workingFolder = std::move(reading.workingFolder);
    return run;
}

ProgramRun EventProcessLifecycleWatcher::readRun(const ProcessInspector& inspector, const ProcessSnapshot& process,
                                                 std::uint64_t sinceNs, bool fromExec) {
    return runOf({process, inspector.launchFacts(process.processId, loaderVariableNames()),
                  inspector.workingFolder(process.processId)},
                 sinceNs, fromExec);
}

ProcessRecords::TakeUpReaders EventProcessLifecycleWatcher::takeUpReaders(const ProcessInspector& inspector) {
    return {.commandLineOf = [&inspector](std::int64_t pid) -> std::optional<std::vector<std::string>> {
                auto facts = inspector.launchFacts(pid, {});
                if (!facts) return std::nullopt;
                return std::move(facts->arguments);
            },
            .randomisesAddresses = [&inspector](std::int64_t pid) { return inspector.randomisesAddresses(pid); }};
}

void EventProcessLifecycleWatcher::report(ProcessStart start) {
    started_.add(std::move(start));
    reportedStarts_ = true;
}

void EventProcessLifecycleWatcher::start() {
    std::lock_guard lock(mutex_);
    if (task_ || stoppedForGood_ || !dependencies_.events) return;
    const ProcessInspector& inspector = *dependencies_.inspector;
    // Every fork is heard: a fork runs its parent's run until it runs a program of its own.
    dependencies_.events->passForks(true);
    records_.execsHeard(dependencies_.events->canPassForks());
    records_.onEventWaiter([this] {
        {
            std::lock_guard hold(holdMutex_);
            readWanted_ = true;
        }
        wakeHeldRead();
        dependencies_.events->wake();
    });
    const std::size_t takenUp = records_.prime(
        inspector.collectProcesses(),
        [&inspector](const ProcessSnapshot& process, std::uint64_t readAt) {
            return readRun(inspector, process, readAt, false);
        },
        nowNs(), takeUpReaders(inspector));
    if (takenUp > 0) logger_.info("what " + std::to_string(takenUp) + " processes run was taken up from the last run");
    if (dependencies_.forks != nullptr) {
        // Forks always pass; while a tree is followed its events are read as they come.
        dependencies_.forks->connect([this](bool following) {
            {
                std::lock_guard hold(holdMutex_);
                followerWaits_ = following;
            }
            wakeHeldRead();
        });
    }
    if (dependencies_.execOpens) {
        // A change of the mounts ends a wait for events: the new file systems are marked at once.
        const pollfd mounts = dependencies_.execOpens->pollDescriptors()[1];
        dependencies_.events->alsoWaitFor({{mounts.fd, mounts.events, 0}});
    }
    task_ = std::make_unique<std::jthread>([this](std::stop_token stop) {
        const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
        run(stop);
    });
}

void EventProcessLifecycleWatcher::stop() {
    std::lock_guard lock(mutex_);
    task_.reset();  // requests the stop, which ends the wait for events, and waits
    records_.onEventWaiter({});
    if (dependencies_.forks != nullptr) dependencies_.forks->disconnect();
    records_.execsHeard(false);
    stoppedForGood_ = true;
    started_.finish();
    stopped_.finish();
}

void EventProcessLifecycleWatcher::wakeHeldRead() {
    holdWake_.notify_all();
    if (holdWakeFd_) {
        const std::uint64_t one = 1;
        (void)!::write(holdWakeFd_.get(), &one, sizeof one);
    }
}

bool EventProcessLifecycleWatcher::canBeCued() const {
    return holdWakeFd_ && dependencies_.execOpens && !execOpensFailed_;
}

bool EventProcessLifecycleWatcher::holdBackRead(bool stream, double lastRead, double interval, bool cued,
                                                std::stop_token stop) {
    if (!stream) return false;
    const double until = lastRead + interval;
    if (until - now() <= 0) return false;
    std::unique_lock lock(holdMutex_);
    if (readWanted_ || followerWaits_) return false;
    if (!cued) {
        holdWake_.wait_for(lock, stop, std::chrono::duration<double>(until - now()),
                           [this] { return readWanted_ || followerWaits_; });
        return true;
    }
    lock.unlock();
    // The events wait in their socket meanwhile: only the wake and the exec notices end this wait.
    const std::stop_callback onStop(stop, [this] { wakeHeldRead(); });
    const pollfd notices = dependencies_.execOpens->pollDescriptors()[0];
    for (;;) {
        const double left = until - now();
        if (left <= 0 || stop.stop_requested()) return true;
        std::array<pollfd, 2> waitFor{{{holdWakeFd_.get(), POLLIN, 0}, {notices.fd, notices.events, 0}}};
        const auto ns = static_cast<long>(std::min(left, 1.0) * 1e9);
        const timespec timeout{ns / 1'000'000'000, ns % 1'000'000'000};
        const int ready = ::ppoll(waitFor.data(), waitFor.size(), &timeout, nullptr);
        if (ready < 0 && errno != EINTR) return true;
        if (waitFor[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(holdWakeFd_.get(), &count, sizeof count);
            std::lock_guard woken(holdMutex_);
            if (readWanted_ || followerWaits_) return true;
        }
        // The exec of a followed person's process is under way: its event is read as it comes.
        if (waitFor[1].revents != 0 && (takeExecOpens() || !canBeCued())) return true;
    }
}

void EventProcessLifecycleWatcher::run(std::stop_token stop) {
    const double interval = dependencies_.passInterval;
    double nextPass = now() + interval;
    double readBefore = -2 * dependencies_.leastReadInterval;  // the two latest reads that found events
    double lastRead = -dependencies_.leastReadInterval;
    // Events that come one now and then are read as they come: a wait that finds nothing new would
    // cost a second wake. Two reads within the interval make a stream, and so does a read that
    // waited out the interval and still found events: the stream's next read waits the interval.
    bool heldReadFoundEvents = false;
    while (!stop.stop_requested()) {
        if (eventsFailed_) {
            // As the poll: every process once a pass.
            const double wait = std::max(0.0, nextPass - now());
            std::unique_lock lock(holdMutex_);
            holdWake_.wait_for(lock, stop, std::chrono::duration<double>(wait), [] { return false; });
            lock.unlock();
            if (stop.stop_requested()) return;
            fullPass(true);
            nextPass = now() + interval;
            continue;
        }
        // An exec noticed and not heard yet is read as its event comes: the program it starts is
        // read while it runs. A failed exec sends none, so the wait for it ends after a while.
        const double checkedAt = now();
        std::erase_if(execsAwaited_, [&](const auto& awaited) {
            return checkedAt - awaited.second > dependencies_.leastReadInterval;
        });
        const bool cues = canBeCued();
        // Without exec notices, a watched person who has just started a program is read at once,
        // stream or not: a script may leave its folder or set its title within moments, and its
        // next programs are read with their start as it was.
        const bool stream = execsAwaited_.empty() && (cues || !reportedStarts_) &&
                            (heldReadFoundEvents || lastRead - readBefore < dependencies_.leastReadInterval);
        // A watched person's process that forked, ended or just became the person's may start a
        // program next: while such events come, the exec notice of a followed person's process
        // ends a wait, or without notices reads are held back for the shorter interval only.
        const bool watchedBusy = checkedAt - watchedEventAt_ < dependencies_.leastReadInterval;
        // Copies of a blocked program, and the forks of a run being ended, come without an exec to
        // notice: they are read as often as without notices.
        const bool blockedForks = checkedAt - blockedForkAt_ < dependencies_.leastReadInterval;
        const double holdFor = (watchedBusy && !cues) || blockedForks
                                   ? std::min(dependencies_.watchedReadInterval, dependencies_.leastReadInterval)
                                   : dependencies_.leastReadInterval;
        // After a wait that let events gather, they are taken without waiting again.
        const bool heldBack = holdBackRead(stream, lastRead, holdFor, watchedBusy && cues, stop);
        // With nothing for a pass to do, the watcher sleeps until an event comes.
        const bool passHasWork = mayAwaitStarts_ || !leaderless_.empty() || !unreadRuns_.empty();
        const double wakeAt = passHasWork ? nextPass : now() + idleWaitSeconds;
        const double wait = heldBack ? 0.0 : std::max(0.0, wakeAt - now());
        const auto timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(wait * 1000)));
        {
            std::lock_guard hold(holdMutex_);
            readWanted_ = false;
        }
        // Whatever the kernel sent before this moment is in the batch this read takes.
        const std::uint64_t readFrom = nowNs();
        platform::ProcessEventBatch batch = dependencies_.events->receive(timeout, stop);
        execOwners_.clear();
        if (stop.stop_requested()) return;
        if (!batch.events.empty()) {
            readBefore = std::exchange(lastRead, now());
            reportedStarts_ = false;  // the read after a start has come: this batch decides anew
        }
        heldReadFoundEvents = heldBack && !batch.events.empty();
        // A file is opened for an exec before the exec's event is sent: read after the events, the
        // exec opens hold those of every exec read.
        takeExecOpens(batch.alsoReady);
        handleBatch(batch);
        if (!unreadRuns_.empty()) readUnreadRuns();
        std::uint64_t handledThrough = readFrom;
        for (const auto& event : batch.events) handledThrough = std::max(handledThrough, event.timestampNs);
        if (batch.failed) {
            records_.eventsHandledThrough(handledThrough);
            logger_.error("process events failed; processes are listed every pass from now on");
            eventsFailed_ = true;
            records_.execsHeard(false);
            // No exec event will claim the notices any more: the kernel would queue them for
            // nobody, for the daemon's life. Their marks go with the source.
            dependencies_.events->alsoWaitFor({});
            dependencies_.execOpens.reset();
            execOpens_.clear();
            execsAwaited_.clear();
            if (dependencies_.forks != nullptr) dependencies_.forks->eventsLost();
            continue;
        }
        if (batch.overrun) {
            logger_.notice("process events were lost; every process is read again");
            // The files of execs not heard would pass for later execs': those heard from now on that
            // were made before are known by their exe links alone, as after lost exec notices.
            if (dependencies_.execOpens) noteExecNoticesLost();

            if (dependencies_.forks != nullptr) dependencies_.forks->eventsLost();
            // Whoever waits for these events waits for the records read again too: an exec among
            // those lost is known from then on.
            fullPass(true);
            records_.eventsHandledThrough(handledThrough);
            nextPass = now() + interval;
            continue;
        }
        records_.eventsHandledThrough(handledThrough);
        if (now() >= nextPass) {
            pass();
            nextPass = now() + interval;
        }
    }
}

void EventProcessLifecycleWatcher::handleBatch(platform::ProcessEventBatch& batch) {
    using Kind = platform::ProcessEvent::Kind;
    std::vector<platform::ProcessEvent>& events = batch.events;
    // The last owner change of each process in the batch.
    std::unordered_map<std::int32_t, std::size_t> lastOwnerChange;
    const auto noteOwnerChanges = [&](std::size_t from) {
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i].kind == Kind::ownerChange) lastOwnerChange[events[i].processId] = i;
        }
    };
    const auto changesOwnerAfter = [&](std::int32_t pid, std::size_t i) {
        const auto change = lastOwnerChange.find(pid);
        return change != lastOwnerChange.end() && change->second > i;
    };
    noteOwnerChanges(0);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const platform::ProcessEvent event = events[i];  // a copy: the batch may grow
        // A program followed by an owner change ran under the owner before it (a launcher that then
        // changes to the user): read now, it would pass for the user's. The change awaits its start.
        if (event.kind == Kind::exec && changesOwnerAfter(event.processId, i)) {
            records_.notePassedOver(event.processId, 0);
            dropExecOpens(event);
            continue;
        }
        if (event.kind != Kind::exec) {
            handle(event, std::nullopt);
            continue;
        }
        // The owner alone is read first: most programs of a machine are not those of a person the
        // daemon watches and need no more.
        const auto owner = ownerOfExec(event.processId);
        if (owner && records_.reportsStartsOf(*owner) && !records_.isFollowedProcess(event.processId)) {
            // Read as a person's, a process not known as one may be a launcher read after it changed
            // its owner: that change's event is sent as the change is made, so it waits by now.
            platform::ProcessEventBatch more = dependencies_.events->receive(std::chrono::milliseconds(0), {});
            if (!more.events.empty()) execOpensTaken_ = false;
            for (const platform::ProcessEvent& later : more.events) execOwners_.erase(later.processId);
            const std::size_t had = events.size();
            events.insert(events.end(), more.events.begin(), more.events.end());
            batch.overrun = batch.overrun || more.overrun;
            batch.failed = batch.failed || more.failed;
            noteOwnerChanges(had);
            if (changesOwnerAfter(event.processId, i)) {
                records_.notePassedOver(event.processId, 0);
                dropExecOpens(event);
                continue;
            }
        }
        handle(event, owner);
    }
    // An exec's notices come before its event: those taken so far of the execs heard are theirs.
    for (const platform::ProcessEvent& event : events) {
        if (event.kind == Kind::exec || event.kind == Kind::exit) execsAwaited_.erase(event.processId);
    }
}

std::optional<std::uint32_t> EventProcessLifecycleWatcher::accountAfterOwnerChange(std::int32_t pid,
                                                                                   std::uint32_t uid) const {
    // A person's uid is that person's; any other may still be one in a person's user namespace.
    if (records_.reportsStartsOf(uid)) return uid;
    return dependencies_.inspector->accountOf(pid, uid);
}

void EventProcessLifecycleWatcher::handle(const platform::ProcessEvent& event, std::optional<std::uint32_t> execOwner) {
    using Kind = platform::ProcessEvent::Kind;
    const ProcessInspector& inspector = *dependencies_.inspector;
    ForkFollower* const forks = dependencies_.forks;
    if (event.kind == Kind::fork) {
        if (forks != nullptr) forks->forked(event.parentProcessId, event.processId);
        const double at = now();
        const ProcessRecords::ForkParent parent = records_.forked(event.parentProcessId, event.processId, at);
        const bool ofAFollowedParent = parent == ProcessRecords::ForkParent::followed;
        if (ofAFollowedParent && records_.isWatchedProcess(event.parentProcessId)) watchedEventAt_ = at;
        // Told at once, before the next event: a fork of a run being ended is stopped before it forks on.
        if (ofAFollowedParent && dependencies_.forkListener != nullptr &&
            dependencies_.forkListener->forked(event.parentProcessId, event.processId)) {
            blockedForkAt_ = at;  // what it forks meanwhile is read as soon
            return;
        }
        if (ofAFollowedParent && noticesLostThroughNs_ && event.timestampNs > *noticesLostThroughNs_) {
            clearOfNoticeLoss_.insert(event.processId);  // none of its execs began before the loss
        }
        if (ofAFollowedParent) {
            // A copy of a blocked program is ended as it comes; any other fork's own program, if any,
            // is its start, else it starts as its parent's run after a while.
            if (auto blocked = records_.forkOfABlockedRun(event.processId)) {
                blockedForkAt_ = at;
                report(std::move(*blocked));
                return;
            }
            mayAwaitStarts_ = true;
            if (const auto unread = unreadRuns_.find(event.parentProcessId); unread != unreadRuns_.end()) {
                unreadRuns_.emplace(event.processId, unread->second);
            }
        }
        return;
    }
    if (event.kind == Kind::exit) {
        if (forks != nullptr) forks->ended(event.processId);
        unreadRuns_.erase(event.processId);
        execOpens_.erase(event.processId);
        clearOfNoticeLoss_.erase(event.processId);
        if (!records_.isKnown(event.processId)) return;
        if (records_.isWatchedProcess(event.processId)) watchedEventAt_ = now();
        // The kernel names a process's end by its first thread's: the others may run on without it.
        if (records_.isReported(event.processId) && inspector.isAlive(event.processId)) {
            leaderless_[event.processId] = inspector.creationUtc(event.processId);
            return;
        }
        if (const auto pid = records_.processEnded(event.processId)) stopped_.add(*pid);
        return;
    }
    // An owner change carries the new owner; an exec's was read by handleBatch().
    std::optional<std::uint32_t> uid = execOwner;
    if (event.kind == Kind::ownerChange) uid = accountAfterOwnerChange(event.processId, event.effectiveUserId);
    if (!uid) {
        // Gone before it could be read: its end follows. What it forked meanwhile runs its program.
        if (records_.isFollowedProcess(event.processId)) {
            if (records_.isWatchedProcess(event.processId)) watchedEventAt_ = now();
            bool noticeLost = false;
            if (event.kind == Kind::exec) {
                if (!execOpensTaken_) takeExecOpens();
                noticeLost = execNoticesOf(event.processId, event.timestampNs != 0 ? event.timestampNs : nowNs()) !=
                             ExecNotices::whole;
            }
            records_.programUnread(event.processId, now());
            unreadRuns_.insert_or_assign(event.processId, noticeLost);
        }
        return;
    }
    if (!records_.reportsStartsOf(*uid)) {
        records_.notePassedOver(event.processId, *uid);
        if (event.kind == Kind::exec) dropExecOpens(event);
        return;
    }
    if (records_.watches(*uid)) watchedEventAt_ = now();
    if (event.kind == Kind::ownerChange) {
        records_.awaitStart(event.processId, *uid, now());
        mayAwaitStarts_ = true;
        return;
    }
    leaderless_.erase(event.processId);  // a program of its own again, with a first thread
    unreadRuns_.erase(event.processId);
    if (!execOpensTaken_) takeExecOpens();
    const double readAt = now();
    const std::uint64_t since = event.timestampNs != 0 ? event.timestampNs : nanoseconds(readAt);
    const ExecNotices notices = execNoticesOf(event.processId, since);
    auto run = execRun(event.processId, inspector.readAtStart(event.processId, loaderVariableNames()), *uid, since,
                       notices);
    if (!run) {
        // Gone already, or caught in its exit, and nothing told its file: a fork it made at once
        // runs its program.
        records_.programUnread(event.processId, readAt);
        unreadRuns_.insert_or_assign(event.processId, notices != ExecNotices::whole);
        return;
    }
    std::optional<double> execAt;
    if (event.timestampNs != 0) execAt = static_cast<double>(event.timestampNs) / 1e9;
    if (auto start = records_.programStarted(std::move(*run), execAt, readAt, now())) report(std::move(*start));
}

std::optional<std::uint32_t> EventProcessLifecycleWatcher::ownerOfExec(std::int32_t pid) {
    const auto [at, added] = execOwners_.try_emplace(pid);
    if (added) at->second = dependencies_.inspector->ownerUserId(pid);
    return at->second;
}

void EventProcessLifecycleWatcher::dropExecOpens(const platform::ProcessEvent& exec) {
    // The exec passed over takes its files with it; those of later execs stay for them.
    if (!execOpensTaken_) takeExecOpens();
    const std::uint64_t stamp = exec.timestampNs != 0 ? exec.timestampNs : nowNs();
    if (execNoticesOf(exec.processId, stamp) == ExecNotices::lost) return;  // none in hand is its
    (void)takeExecProgram(exec.processId);
}

EventProcessLifecycleWatcher::ExecNotices EventProcessLifecycleWatcher::execNoticesOf(std::int32_t pid,
                                                                                      std::uint64_t stampNs) {
    if (!noticesLostThroughNs_) return ExecNotices::whole;
    // A lost notice was made before the loss was found; an exec sends its event after its opens.
    if (stampNs <= *noticesLostThroughNs_) return ExecNotices::lost;
    // Its process's first exec stamped since may have opened its file before the loss (an exec
    // held up while its other threads end), and its later notices since are whole.
    return clearOfNoticeLoss_.insert(pid).second ? ExecNotices::uncertain : ExecNotices::whole;
}

void EventProcessLifecycleWatcher::noteExecNoticesLost() {
    // Which exec a file in hand was opened by can no longer be told.
    execOpens_.clear();
    noticesLostThroughNs_ = nowNs();
    clearOfNoticeLoss_.clear();
}

bool EventProcessLifecycleWatcher::takeExecOpens(const std::vector<platform::WatchedDescriptor>& polled) {
    platform::ExecOpenSource* const source = dependencies_.execOpens.get();
    execOpensTaken_ = true;
    if (source == nullptr) return false;
    // Only the execs of a followed person's process are read, and root's, which may be a launcher's
    // that changes to a person and runs the person's program next: the files of another account's
    // exec cost nothing more. The account read for each (none: not wanted).
    std::unordered_map<std::int32_t, std::optional<std::uint32_t>> followed;
    const auto wanted = [&](std::int32_t pid) {
        const auto [at, added] = followed.try_emplace(pid, std::nullopt);
        if (added) {
            const auto uid = ownerOfExec(pid);
            if (uid && (*uid == 0 || records_.reportsStartsOf(*uid))) at->second = uid;
        }
        return at->second.has_value();
    };
    std::vector<pollfd> shown;
    for (const platform::WatchedDescriptor& descriptor : polled) {
        shown.push_back({descriptor.fd, descriptor.events, descriptor.revents});
    }
    // A change of the mounts is handled first: the file systems mounted since are marked.
    platform::ExecOpenBatch batch = shown.empty() ? source->drain(wanted) : source->handle(shown, wanted);
    if (!shown.empty()) {
        for (const auto& unmarked : source->unmarked()) {
            logger_.notice("execs from " + unmarked.mountPoint + " are not told (" + unmarked.code + ": " +
                           unmarked.message + ")");
        }
        platform::ExecOpenBatch more = source->drain(wanted);
        batch.opens.insert(batch.opens.end(), more.opens.begin(), more.opens.end());
        batch.lost = batch.lost || more.lost;
    }
    if (batch.failed) execOpensFailed_ = true;
    // A followed person's process is running a program: its exec's event comes next.
    bool personsExec = false;
    const double noticedAt = now();
    for (const platform::ExecOpen& open : batch.opens) {
        const auto account = followed.find(open.processId);
        if (account == followed.end() || !account->second || *account->second == 0) continue;
        execsAwaited_.try_emplace(open.processId, noticedAt);
        personsExec = true;
    }
    if (batch.lost) {
        if (!execNoticeLossLogged_) {
            execNoticeLossLogged_ = true;
            logger_.notice(
                "exec notices were lost; the execs they may have told are known by their exe links, and a "
                "program whose process may have pointed its link elsewhere is not trusted");
        }
        // The notices read with the loss are dropped too: their execs are stamped before it.
        noteExecNoticesLost();
        return personsExec;
    }
    for (platform::ExecOpen& open : batch.opens) {
        std::vector<platform::ExecOpen>& opens = execOpens_[open.processId];
        // A process that fails exec after exec holds no more than this: the oldest go, and with
        // them perhaps the files of an exec not heard yet, which is then read from /proc.
        if (opens.size() >= maxExecOpensPerProcess) opens.clear();
        opens.push_back(std::move(open));
    }
    return personsExec;
}

std::vector<platform::ExecOpen> EventProcessLifecycleWatcher::takeExecProgram(std::int32_t pid) {
    const auto found = execOpens_.find(pid);
    if (found == execOpens_.end()) return {};
    // The execs of a process are heard in the order they opened their files, so this exec's files
    // are the first chain in hand that holds a program: the ones before it are execs that failed
    // after opening a file the kernel does not run, the ones after it later execs'.
    std::vector<platform::ExecOpen>& held = found->second;
    std::vector<platform::ExecOpen> taken;
    std::size_t consumed = held.size();
    for (const auto chain : platform::execChains(held)) {
        if (!platform::isCompleteExec(chain)) continue;
        taken.assign(chain.begin(), chain.end());
        consumed = static_cast<std::size_t>(chain.data() - held.data()) + chain.size();
        break;
    }
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (held.empty()) execOpens_.erase(found);
    return taken;
}

std::optional<ProgramRun> EventProcessLifecycleWatcher::execRun(std::int32_t pid,
                                                                std::optional<ProcessStartReading> reading,
                                                                std::uint32_t uid, std::uint64_t sinceNs,
                                                                ExecNotices notices) {
    std::vector<platform::ExecOpen> opens;
    if (notices != ExecNotices::lost) opens = takeExecProgram(pid);
    platform::ExecProgram exec = platform::execProgram(opens);
    // The files in hand are this exec's only when they are what its exe link names: else they may
    // be the rest of its own (its loader, opened after the loss) or a later exec's.
    if (notices == ExecNotices::uncertain && exec.program != nullptr &&
        (!reading || reading->snapshot.executableFile != exec.program->identity)) {
        exec = {};
    }
    if (!reading && exec.program == nullptr) return std::nullopt;
    // Read after a later exec of the process (whose files are in hand too), it shows that exec's
    // program and the layout of memory that exec made, which is not this run's.
    if (reading && exec.program != nullptr && reading->snapshot.executableFile != exec.program->identity &&
        isLaterExecsProgram(pid, reading->snapshot.executableFile)) {
        reading->snapshot.execLayout.reset();
    }
    ProgramRun run = reading ? runOf(std::move(*reading), sinceNs, true)
                             : ProgramRun{.program = ProcessSnapshot{.processId = pid,
                                                                      .appName = {},
                                                                      .userSid = std::to_string(uid),
                                                                      .executablePath = {},
                                                                      .creationUtc = std::nullopt},
                                           .sinceNs = sinceNs,
                                           .fromExec = true};
    // Files in hand that the exe link confirms are this exec's whatever was lost before.
    run.execNoticeLost = notices == ExecNotices::lost || (notices == ExecNotices::uncertain && exec.program == nullptr);
    if (exec.program == nullptr) return run;
    // The file the kernel ran is the program, whatever the exe link has come to name since. Its
    // path is the one the link gives when that is the very file (the link's path is found in our
    // view for a process that sees other mounts), else the name the exec opened it by.
    const platform::ExecOpen& file = *exec.program;
    ProcessSnapshot& program = run.program;
    if (!program.executableFile || *program.executableFile != file.identity) {
        const auto here = platform::entryIdentity(file.path);
        program.executablePath = file.path;
        program.executablePathVerified = here && *here == file.identity;
        program.executableFile = file.identity;
        program.appName = AppPolicyNormalization::appName(file.path);
    }
    run.fileFromExec = true;
    return run;
}

bool EventProcessLifecycleWatcher::isLaterExecsProgram(std::int32_t pid,
                                                       const std::optional<platform::FileIdentity>& file) const {
    const auto found = execOpens_.find(pid);
    if (!file || found == execOpens_.end()) return false;
    return std::ranges::any_of(platform::execChains(found->second), [&](const auto chain) {
        const platform::ExecProgram later = platform::execProgram(chain);
        return later.program != nullptr && later.program->identity == *file;
    });
}

void EventProcessLifecycleWatcher::readUnreadRuns() {
    const ProcessInspector& inspector = *dependencies_.inspector;
    // The newest first: a program that hands itself on keeps only its newest copy running.
    for (auto it = unreadRuns_.rbegin(); it != unreadRuns_.rend();) {
        const auto [pid, noticeLost] = *it;
        const double readAt = now();
        auto reading = inspector.readAtStart(pid, loaderVariableNames());
        if (!reading) {
            ++it;
            continue;
        }
        ProgramRun run = runOf(std::move(*reading), nanoseconds(readAt), false);
        run.execNoticeLost = noticeLost;
        if (auto start = records_.processSeen(std::move(run), readAt)) report(std::move(*start));
        it = std::make_reverse_iterator(unreadRuns_.erase(std::next(it).base()));
    }
    // What could not be read has gone, or ends soon: its end drops it, a pass looks once more.
}

void EventProcessLifecycleWatcher::pass() {
    const ProcessInspector& inspector = *dependencies_.inspector;
    for (auto it = leaderless_.begin(); it != leaderless_.end();) {
        const std::int64_t pid = it->first;
        // Gone, or its id already another process's.
        if (inspector.isAlive(pid) && inspector.creationUtc(pid) == it->second) {
            ++it;
            continue;
        }
        it = leaderless_.erase(it);
        if (const auto stopped = records_.processEnded(pid)) stopped_.add(*stopped);
    }
    for (auto it = unreadRuns_.begin(); it != unreadRuns_.end();) {
        it = inspector.isAlive(it->first) ? std::next(it) : unreadRuns_.erase(it);
    }
    if (!mayAwaitStarts_) return;
    const double at = now();
    const auto overdue = records_.awaitingSince(at - awaitedExecPatience * dependencies_.passInterval);
    for (const std::int64_t pid : records_.awaitingSince(at - dependencies_.passInterval)) {
        const double readAt = now();
        auto reading = inspector.readAtStart(pid, loaderVariableNames());
        if (!reading) continue;  // gone: its end follows
        ProgramRun run = runOf(std::move(*reading), nanoseconds(readAt), false);
        // An exec under way shows its new program with no command line yet, for as long as the old
        // memory takes to go (a while for a large program on a busy machine): its exec's event
        // makes the start. One that still shows none after a few passes is taken as it is.
        const bool execUnderWay = run.startedWith.arguments && run.startedWith.arguments->empty();
        if (execUnderWay && std::ranges::find(overdue, pid) == overdue.end()) continue;
        if (auto start = records_.processSeen(std::move(run), readAt)) report(std::move(*start));
    }
    mayAwaitStarts_ = records_.anyAwaiting();
}

ProgramRun EventProcessLifecycleWatcher::readRunAgain(const ProcessSnapshot& process, std::uint64_t readAt) const {
    const ProcessInspector& inspector = *dependencies_.inspector;
    // A fork whose event was lost runs its parent's run: it keeps the layout of the memory its
    // parent's exec made, and the file.
    if (const auto parent = inspector.parentProcessId(process.processId)) {
        const auto record = records_.find(*parent);
        if (record && record->run && record->run->program.execLayout && process.execLayout &&
            *record->run->program.execLayout == *process.execLayout && record->run->program.executableFile &&
            record->run->program.executableFile == process.executableFile) {
            return *record->run;
        }
    }
    // Any other program may have been started by an exec whose event and notices were lost: known
    // by its exe link alone, it is judged as a run whose notices were lost.
    ProgramRun run = readRun(inspector, process, readAt, false);
    run.execNoticeLost = true;
    return run;
}

void EventProcessLifecycleWatcher::fullPass(bool programChanges) {
    const ProcessInspector& inspector = *dependencies_.inspector;
    const double readAt = now();
    const auto changes = records_.reconcile(
        inspector.collectProcesses(),
        [this](const ProcessSnapshot& process, std::uint64_t at) { return readRunAgain(process, at); },
        nanoseconds(readAt), programChanges, readAt);
    for (const auto& start : changes.started) report(start);
    for (const auto pid : changes.stopped) {
        leaderless_.erase(pid);
        unreadRuns_.erase(pid);
        stopped_.add(pid);
    }
}

}  // namespace norvale::daemon
