#pragma once
// The lifecycle watcher fed by the kernel's process events. Every program started by the process
// of a person the daemon watches is a start at once (a second program in the same pid is a second
// start), and the end of a reported process is a stop; of any other account a program costs one
// look at its owner. Each start carries the process as it was read for it and since when it has run
// that program (its exec's stamp, else when it was read), so that a process gone by the time its
// start is handled can still be judged; every batch of events is noted in the exec ledger before it
// is handled. Events that come in a stream are read in batches (leastReadInterval), except while
// forks are passed (a fork's child may live a millisecond) and after a read that reported a start: a
// watched person is starting programs, and a script may leave its folder or set its title within
// moments (an interpreter's start carries what it was started with, read at once). A process whose
// uid became a person's awaits its start for a pass interval or two: the program a launcher runs
// right after changing its uid is then the one start (KnownProcesses).
//
// Forks are mostly not heard (they are most of a machine's events), so a process that forks and
// lets its first process end leaves a copy no event names. A listing of the pids finds such copies:
// it runs when a watched person's process ended, when a process that was never seen (a fork) of a
// watched person, or of no one the watcher can still read, ended, and when a program start could not
// be read because its process had already gone. A listing runs as soon as one is wanted, but at
// most once a pass interval, and is left out when no process id has been handed out since the last
// one. A new process it finds of a watched person starts at once, by the file it runs, unless its
// parent is a followed process known already (judged, or awaiting its start) that runs the same
// program: then it is a fork that may run its own program any moment, and it awaits its start for
// a pass interval.
//
// A copy may live a millisecond, less than a listing takes to find it. So a followed process's start
// read after it had gone (of a process not known at all, its end tells whose it was), and the end
// of a watched person's fork never seen, also make the watcher hear forks for a while
// (forkHearingSeconds): the child of a fork whose parent it does not know is read
// at once, and a watched person's starts there and then, while it still runs. A fork of a known
// process runs its parent's program and costs no read: another account's is passed over as its
// parent was, a followed person's awaits its start. The end of a process never seen costs nothing
// either when its parent (the kernel names it) is known as another account's: its forks were that
// account's too. (An account's process that takes in orphans, other than the first process, is taken
// for their forker; a watched person's copy in its care is then found by its program's start alone.)
//
// A process whose first thread ends while others run on is no stop: its end is looked for once a
// pass. When the kernel says events were lost, it reads every process at once. Every fork and end
// it hears goes to the fork follower, which asks it for forks while the enforcer follows a tree or
// listens for copies.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "watching/exec_ledger.hpp"
#include "watching/fork_follower.hpp"
#include "watching/known_processes.hpp"
#include "watching/process_lookup.hpp"
#include "watching/process_lifecycle_watcher.hpp"
#include "norvale/platform/process_events.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/uptime_clock.hpp"

namespace norvale::daemon {

class EventProcessLifecycleWatcher final : public ProcessLifecycleWatcher {
public:
    struct Dependencies {
        const ProcessInspector* inspector = nullptr;            // must outlive the watcher
        std::unique_ptr<platform::ProcessEventSource> events;  // an open source
        PersonUids persons;                                    // UID_MIN to UID_MAX of the machine
        const WatchedPersons* watched = nullptr;               // must outlive the watcher; null: every person
        double passInterval = 1;                               // seconds between listing passes
        // The least time from one read of events to the next while they come as a stream, in
        // seconds: every read is a wake, which costs more than the events it brings, so a stream
        // is read in batches. Events that come one now and then are read at once. 0: every event
        // as it comes.
        double leastReadInterval = 0;
        // Times the passes and reads the events' stamps (CLOCK_MONOTONIC's); null: the system's.
        const platform::UptimeClock* clock = nullptr;
        ForkFollower* forks = nullptr;                         // must outlive the watcher; null: none
        ExecLedger* execLedger = nullptr;                      // must outlive the watcher; null: none
    };

    // How long forks are heard after a copy of a watched person's program may have slipped by.
    static constexpr double forkHearingSeconds = 1;

    explicit EventProcessLifecycleWatcher(Dependencies dependencies);
    ~EventProcessLifecycleWatcher() override;

    ProcessEventStream<ProcessStart>& processStarted() override { return started_; }
    ProcessEventStream<std::int64_t>& processStopped() override { return stopped_; }

    void start() override;
    void stop() override;

private:
    void run(std::stop_token stop);
    // Handles the events of `batch`, which may take in events that came meanwhile (and their flags).
    void handleBatch(platform::ProcessEventBatch& batch);
    // One event; an exec comes with its process's owner as read (none: gone).
    void handle(const platform::ProcessEvent& event, std::optional<std::uint32_t> execOwner);
    // A fork: its child runs the parent's program.
    void forkHeard(std::int32_t parent, std::int32_t child);
    // The processes a listing of the pids finds besides the known ones, and the ends it shows.
    void listingPass();
    // Starts the processes that awaited their start long enough, and looks for the end of those
    // whose first thread ended.
    void pass();
    void fullPass();
    // Whether a new process of a watched person, found by a listing, may still run its own program:
    // its parent lives, is a followed process known already and runs the same file, so it is a fork
    // of a judged program (or of a launcher).
    bool mayAwaitItsProgram(const ProcessSnapshot& process) const;
    // The end of a process never seen (forked without a program of its own), whose parent was
    // `parent` as it ended (0: unknown).
    void unseenProcessEnded(std::int64_t pid, std::int32_t parent);
    // A copy of a watched person's program may have slipped by: a listing looks for it, and forks
    // are heard for a while.
    void copyMaySlipBy();
    // Reports `start` with what was read for it.
    void report(ProcessStart start, const ProcessSnapshot& seen, std::uint64_t programSinceNs);
    double now() const;
    static std::uint64_t nanoseconds(double seconds);
    // While events come as a stream and forks do not pass, waits until `leastReadInterval` has
    // passed since the last read (`lastRead`), forks begin to pass, or the stop; true when it waited.
    bool holdBackRead(bool stream, double lastRead, std::stop_token stop);
    // Asks the source for forks while the fork follower or the watcher itself wants them.
    void switchForksLocked();
    void hearForks(bool hear);

    Dependencies dependencies_;
    platform::SystemUptimeClock systemClock_;
    platform::Logger logger_;
    ProcessEventStream<ProcessStart> started_;
    ProcessEventStream<std::int64_t> stopped_;
    std::mutex mutex_;  // one start or stop at a time
    std::mutex holdMutex_;                  // guards the three below
    std::condition_variable_any holdWake_;  // woken by the stop and when forks begin to pass
    bool followerWantsForks_ = false;       // the fork follower follows a tree or listens
    bool hearingForks_ = false;             // the watcher hears forks for copies
    bool forksPass_ = false;                // the source passes forks: one of the two above
    bool stoppedForGood_ = false;
    KnownProcesses known_;  // primed by start(), then used by the watching thread alone
    // The watching thread's alone:
    std::optional<std::int64_t> newestAtListing_;  // the newest id as the last listing began
    bool listingWanted_ = false;        // a watched person's process may have left a fork no event names
    bool reportedStarts_ = false;       // the last batch reported a start: the next read is not held back
    bool eventsFailed_ = false;         // no more events come: every pass lists
    bool mayAwaitStarts_ = false;       // some process may await its start
    double hearForksUntil_ = 0;         // while hearingForks_, until when
    // Reported processes whose first thread ended while others ran on, with their start times.
    std::map<std::int64_t, std::optional<contracts::Timestamp>> leaderless_;
    std::unique_ptr<std::jthread> task_;
};

}  // namespace norvale::daemon
