#include "watching/event_process_lifecycle_watcher.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "norvale/platform/signals.hpp"

namespace norvale::daemon {

namespace {

// How long the watcher waits for events when no pass has anything to do; a pass then still runs.
constexpr double idleWaitSeconds = 60;

}  // namespace

EventProcessLifecycleWatcher::EventProcessLifecycleWatcher(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      logger_("com.norvale.vantor.mr", "lifecycle-watcher"),
      known_(dependencies_.persons, dependencies_.watched) {}

EventProcessLifecycleWatcher::~EventProcessLifecycleWatcher() {
    std::lock_guard lock(mutex_);
    task_.reset();
    if (dependencies_.forks != nullptr) dependencies_.forks->disconnect();
    if (dependencies_.execLedger != nullptr) dependencies_.execLedger->noteEnded();
}

double EventProcessLifecycleWatcher::now() const {
    return (dependencies_.clock != nullptr ? *dependencies_.clock : systemClock_).uptimeSeconds();
}

std::uint64_t EventProcessLifecycleWatcher::nanoseconds(double seconds) {
    return seconds <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}

void EventProcessLifecycleWatcher::report(ProcessStart start, const ProcessSnapshot& seen,
                                          std::uint64_t programSinceNs) {
    // A script may leave its folder, or set its title over its command line, within moments of its
    // start, long before the guard gets to it: what the program was started with is read now.
    const ProcessInspector& inspector = *dependencies_.inspector;
    StartedWith startedWith;
    if (const auto facts = inspector.launchFacts(seen.processId, {})) startedWith.arguments = facts->arguments;
    startedWith.workingFolder = inspector.workingFolder(seen.processId);
    start.startedWith = std::move(startedWith);
    start.seen = seen;
    start.programSinceNs = programSinceNs;
    started_.add(std::move(start));
    reportedStarts_ = true;
}

void EventProcessLifecycleWatcher::switchForksLocked() {
    const bool pass = followerWantsForks_ || hearingForks_;
    if (pass == forksPass_) return;
    dependencies_.events->passForks(pass);
    forksPass_ = pass;
}

void EventProcessLifecycleWatcher::hearForks(bool hear) {
    if (hear == hearingForks_) return;
    {
        std::lock_guard hold(holdMutex_);
        hearingForks_ = hear;
        switchForksLocked();
    }
    holdWake_.notify_all();
}

void EventProcessLifecycleWatcher::copyMaySlipBy() {
    listingWanted_ = true;
    if (!dependencies_.events->canPassForks()) return;
    hearForksUntil_ = now() + forkHearingSeconds;
    hearForks(true);
}

void EventProcessLifecycleWatcher::start() {
    std::lock_guard lock(mutex_);
    if (task_ || stoppedForGood_ || !dependencies_.events) return;
    known_.prime(dependencies_.inspector->collectProcesses());
    if (dependencies_.forks != nullptr && dependencies_.events->canPassForks()) {
        dependencies_.forks->connect([this](bool pass) {
            {
                std::lock_guard hold(holdMutex_);
                followerWantsForks_ = pass;
                switchForksLocked();
            }
            holdWake_.notify_all();
        });
    }
    task_ = std::make_unique<std::jthread>([this](std::stop_token stop) {
        const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
        run(stop);
    });
}

void EventProcessLifecycleWatcher::stop() {
    std::lock_guard lock(mutex_);
    task_.reset();  // requests the stop, which ends the wait for events, and waits
    if (dependencies_.forks != nullptr) dependencies_.forks->disconnect();
    if (dependencies_.execLedger != nullptr) dependencies_.execLedger->noteEnded();
    stoppedForGood_ = true;
    started_.finish();
    stopped_.finish();
}

bool EventProcessLifecycleWatcher::holdBackRead(bool stream, double lastRead, std::stop_token stop) {
    if (!stream) return false;
    const double left = lastRead + dependencies_.leastReadInterval - now();
    if (left <= 0) return false;
    std::unique_lock lock(holdMutex_);
    if (forksPass_) return false;
    holdWake_.wait_for(lock, stop, std::chrono::duration<double>(left), [this] { return forksPass_; });
    return true;
}

void EventProcessLifecycleWatcher::run(std::stop_token stop) {
    const double interval = dependencies_.passInterval;
    double nextPass = now() + interval;
    double nextListing = now();  // the earliest a listing may run
    double readBefore = -2 * dependencies_.leastReadInterval;  // the two latest reads that found events
    double lastRead = -dependencies_.leastReadInterval;
    // Events that come one now and then are read as they come: a wait that finds nothing new would
    // cost a second wake. Two reads within the interval make a stream, and so does a read that
    // waited out the interval and still found events: the stream's next read waits the interval.
    bool heldReadFoundEvents = false;
    while (!stop.stop_requested()) {
        // A watched person who has just started a program is read at once, stream or not: a script
        // may leave its folder or set its title within moments, and its next programs are read
        // with their start as it was.
        const bool stream = !std::exchange(reportedStarts_, false) &&
                            (heldReadFoundEvents || lastRead - readBefore < dependencies_.leastReadInterval);
        // After a wait that let events gather, they are taken without waiting again.
        const bool heldBack = holdBackRead(stream, lastRead, stop);
        // With nothing for a pass or a listing to do, the watcher sleeps until an event comes.
        const bool passHasWork = eventsFailed_ || mayAwaitStarts_ || !leaderless_.empty();
        double wakeAt = passHasWork ? nextPass : now() + idleWaitSeconds;
        if (listingWanted_ || eventsFailed_) wakeAt = std::min(wakeAt, nextListing);
        if (hearingForks_) wakeAt = std::min(wakeAt, hearForksUntil_);
        const double wait = heldBack ? 0.0 : std::max(0.0, wakeAt - now());
        const auto timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(wait * 1000)));
        platform::ProcessEventBatch batch = dependencies_.events->receive(timeout, stop);
        if (stop.stop_requested()) return;
        if (!batch.events.empty()) readBefore = std::exchange(lastRead, now());
        heldReadFoundEvents = heldBack && !batch.events.empty();
        if (dependencies_.execLedger != nullptr) dependencies_.execLedger->noteEvents(batch.events);
        handleBatch(batch);
        if (batch.failed && !eventsFailed_) {
            logger_.error("process events failed; new processes are found by the listing pass only");
            eventsFailed_ = true;
            if (dependencies_.execLedger != nullptr) dependencies_.execLedger->noteEnded();
        }
        if (hearingForks_ && (eventsFailed_ || now() >= hearForksUntil_)) hearForks(false);
        if (batch.overrun) {
            logger_.notice("process events were lost; every process is read again");
            if (dependencies_.forks != nullptr) dependencies_.forks->eventsLost();
            fullPass();
            nextPass = now() + interval;
            nextListing = nextPass;
            continue;
        }
        if (now() >= nextPass) {
            pass();
            nextPass = now() + interval;
        }
        if ((listingWanted_ || eventsFailed_) && now() >= nextListing) {
            listingPass();
            nextListing = now() + interval;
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
        if (event.kind == Kind::exec && changesOwnerAfter(event.processId, i)) continue;
        if (event.kind != Kind::exec) {
            handle(event, std::nullopt);
            continue;
        }
        // The owner alone is read first: most programs of a machine are not those of a person the
        // daemon watches and need no more.
        const auto owner = dependencies_.inspector->ownerUserId(event.processId);
        if (owner && known_.reportsStartsOf(*owner) && !known_.isFollowedProcess(event.processId)) {
            // Read as a person's, a process not known as one may be a launcher read after it changed
            // its owner: that change's event is sent as the change is made, so it waits by now.
            platform::ProcessEventBatch more = dependencies_.events->receive(std::chrono::milliseconds(0), {});
            if (dependencies_.execLedger != nullptr) dependencies_.execLedger->noteEvents(more.events);
            const std::size_t had = events.size();
            events.insert(events.end(), more.events.begin(), more.events.end());
            batch.overrun = batch.overrun || more.overrun;
            batch.failed = batch.failed || more.failed;
            noteOwnerChanges(had);
            if (changesOwnerAfter(event.processId, i)) continue;
        }
        handle(event, owner);
    }
}

void EventProcessLifecycleWatcher::handle(const platform::ProcessEvent& event, std::optional<std::uint32_t> execOwner) {
    using Kind = platform::ProcessEvent::Kind;
    const ProcessInspector& inspector = *dependencies_.inspector;
    ForkFollower* const forks = dependencies_.forks;
    if (event.kind == Kind::fork) {
        if (forks != nullptr) forks->forked(event.parentProcessId, event.processId);
        forkHeard(event.parentProcessId, event.processId);
        return;
    }
    if (event.kind == Kind::exit) {
        if (forks != nullptr) forks->ended(event.processId);
        if (!known_.isKnown(event.processId)) {
            unseenProcessEnded(event.processId, event.parentProcessId);
            return;
        }
        // The kernel names a process's end by its first thread's: the others may run on without it.
        if (known_.isReported(event.processId) && inspector.isAlive(event.processId)) {
            leaderless_[event.processId] = inspector.creationUtc(event.processId);
            return;
        }
        if (const auto pid = known_.processEnded(event.processId)) {
            stopped_.add(*pid);
            listingWanted_ = true;  // a fork of it may go on without it
        }
        return;
    }
    // An owner change carries the new owner; an exec's was read by handleBatch().
    const auto uid = event.kind == Kind::ownerChange ? std::optional<std::uint32_t>(event.effectiveUserId) : execOwner;
    if (!uid) {
        // Gone before it could be read: its end follows, but a fork it made at once may run on. Only
        // a process known as someone else's cannot have left a watched person's. Whether one not
        // known at all was a watched person's, its end tells (by its parent, or its owner).
        if (!known_.isKnown(event.processId)) {
            listingWanted_ = true;
        } else if (known_.isFollowedProcess(event.processId)) {
            copyMaySlipBy();
        }
        return;
    }
    if (!known_.reportsStartsOf(*uid)) {
        known_.notePassedOver(event.processId, *uid);
        return;
    }
    if (event.kind == Kind::ownerChange) {
        known_.awaitStart(event.processId, *uid, now());
        mayAwaitStarts_ = true;
        return;
    }
    leaderless_.erase(event.processId);  // a program of its own again, with a first thread
    const double readAt = now();
    const auto snapshot = inspector.snapshot(event.processId);
    if (!snapshot) {
        copyMaySlipBy();  // gone meanwhile, as above
        return;
    }
    std::optional<double> execAt;
    if (event.timestampNs != 0) execAt = static_cast<double>(event.timestampNs) / 1e9;
    if (auto start = known_.programStarted(*snapshot, execAt, readAt, now())) {
        report(std::move(*start), *snapshot, event.timestampNs != 0 ? event.timestampNs : nanoseconds(readAt));
    }
}

void EventProcessLifecycleWatcher::forkHeard(std::int32_t parent, std::int32_t child) {
    const double at = now();
    switch (known_.forked(parent, child, at)) {
    case KnownProcesses::ForkParent::others:
        return;
    case KnownProcesses::ForkParent::followed:
        // A fork of a judged program (or of a launcher): its own program, if any, is its start; a
        // listing finds what it forks while forks are not heard.
        mayAwaitStarts_ = true;
        listingWanted_ = true;
        return;
    case KnownProcesses::ForkParent::unknown:
        break;
    }
    // A parent never seen: a copy whose program was never judged, or another account's fork. The
    // child runs the parent's program, and may live a millisecond: read it now.
    const ProcessInspector& inspector = *dependencies_.inspector;
    const auto uid = inspector.ownerUserId(child);
    if (!uid) return;  // gone already: its end tells
    if (!known_.reportsStartsOf(*uid)) {
        // Another account's forker: its forks and their ends cost nothing from now on.
        known_.notePassedOver(parent, *uid);
        known_.notePassedOver(child, *uid);
        return;
    }
    const double readAt = now();
    const auto snapshot = inspector.snapshot(child);
    if (!snapshot) return;
    // The parent runs the same program; judged through its copy, it awaits a start of its own.
    known_.awaitStart(parent, *uid, readAt);
    mayAwaitStarts_ = true;
    if (auto start = known_.processSeen(*snapshot, readAt)) report(std::move(*start), *snapshot, nanoseconds(readAt));
}

void EventProcessLifecycleWatcher::unseenProcessEnded(std::int64_t pid, std::int32_t parent) {
    // Forked by another account's process (not the first process, which takes in every orphan):
    // whatever it forked before it went is that account's too. A parent not known yet is known from
    // now on: a process never seen has its parent's owner, as it had no program of its own.
    if (parent > 1) {
        if (known_.isKnown(parent)) {
            if (!known_.isFollowedProcess(parent)) return;
        } else if (const auto parentUid = dependencies_.inspector->ownerUserId(parent);
                   parentUid && !known_.reportsStartsOf(*parentUid)) {
            known_.notePassedOver(parent, *parentUid);
            return;
        }
    }
    // Forked without a program of its own, so it may have forked on before it went (a program that
    // forks at once and lets its first process end). A watched person's, or one whose owner can no
    // longer be read, makes a listing look for what it left, and forks are heard for a while.
    const auto uid = dependencies_.inspector->ownerUserId(pid);
    if (!uid || known_.reportsStartsOf(*uid)) copyMaySlipBy();
}

bool EventProcessLifecycleWatcher::mayAwaitItsProgram(const ProcessSnapshot& process) const {
    const ProcessInspector& inspector = *dependencies_.inspector;
    const auto parentId = inspector.parentProcessId(process.processId);
    if (!parentId) return false;
    // A parent never seen may be a copy of a program never judged: its fork is judged now.
    if (!known_.isFollowedProcess(*parentId)) return false;
    const auto parent = inspector.snapshot(*parentId);
    // A fork runs its parent's program until it runs its own. One whose parent has gone was handed
    // to another process, whose program it does not run: no launcher is about to run its program.
    return parent && parent->userSid == process.userSid && !process.executablePath.empty() &&
           parent->executablePath == process.executablePath;
}

void EventProcessLifecycleWatcher::listingPass() {
    listingWanted_ = false;
    const ProcessInspector& inspector = *dependencies_.inspector;
    // Read before listing: a process that appears during the listing moves it on, so the next
    // listing lists again.
    const auto newest = inspector.newestProcessId();
    if (newest && newest == newestAtListing_) return;
    newestAtListing_ = newest;
    const auto listing = known_.compareWithListing(inspector.listProcessIds());
    for (const std::int64_t pid : listing.unknown) {
        const auto uid = inspector.ownerUserId(pid);
        if (!uid) continue;
        if (!known_.reportsStartsOf(*uid)) {
            known_.notePassedOver(pid, *uid);
            continue;
        }
        const double readAt = now();
        const auto snapshot = inspector.snapshot(pid);
        if (!snapshot) continue;  // gone meanwhile
        if (mayAwaitItsProgram(*snapshot)) {
            known_.awaitStart(pid, *uid, readAt);
            mayAwaitStarts_ = true;
        } else if (auto start = known_.processSeen(*snapshot, readAt)) {
            report(std::move(*start), *snapshot, nanoseconds(readAt));
        }
    }
    for (const auto pid : listing.stopped) {
        leaderless_.erase(pid);
        stopped_.add(pid);
    }
}

void EventProcessLifecycleWatcher::pass() {
    const ProcessInspector& inspector = *dependencies_.inspector;
    if (eventsFailed_) listingWanted_ = true;
    for (auto it = leaderless_.begin(); it != leaderless_.end();) {
        const std::int64_t pid = it->first;
        // Gone, or its id already another process's.
        if (inspector.isAlive(pid) && inspector.creationUtc(pid) == it->second) {
            ++it;
            continue;
        }
        it = leaderless_.erase(it);
        if (const auto stopped = known_.processEnded(pid)) {
            stopped_.add(*stopped);
            listingWanted_ = true;
        }
    }
    if (!mayAwaitStarts_) return;
    const double at = now();
    for (const std::int64_t pid : known_.awaitingSince(at - dependencies_.passInterval)) {
        const double readAt = now();
        const auto snapshot = inspector.snapshot(pid);
        if (!snapshot) continue;  // gone: its end follows, or a listing drops it
        if (auto start = known_.processSeen(*snapshot, readAt)) report(std::move(*start), *snapshot, nanoseconds(readAt));
    }
    mayAwaitStarts_ = known_.anyAwaiting();
}

void EventProcessLifecycleWatcher::fullPass() {
    const double readAt = now();
    const std::vector<ProcessSnapshot> processes = dependencies_.inspector->collectProcesses();
    const auto changes = known_.reconcile(processes, true, readAt);
    std::unordered_map<std::int64_t, const ProcessSnapshot*> read;
    for (const ProcessSnapshot& process : processes) read[process.processId] = &process;  // the later one wins, as there
    for (const auto& start : changes.started) report(start, *read.at(start.pid), nanoseconds(readAt));
    for (const auto pid : changes.stopped) {
        leaderless_.erase(pid);
        stopped_.add(pid);
    }
}

}  // namespace norvale::daemon
