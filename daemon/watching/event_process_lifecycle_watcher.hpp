#pragma once
// The lifecycle watcher fed by the kernel's process events, which keeps the process records
// (process_records.hpp) as the events tell: a program a process starts (an exec) is a new run, a
// fork shares its parent's run, an end drops the process. Every program started by the process of
// a person the daemon watches is a start at once (a second program in the same pid is a second
// start), and the end of a reported process is a stop; of any other account a program costs one
// look at its owner, and a fork or an end no look at all.
//
// Each start carries its run: the process as it was read for it, since when it has run that program
// (its exec's stamp) and what it was started with (command line, working folder, standard input),
// read at once, since a script may leave its folder or set its title within moments. A program
// whose process has gone before it could be read leaves its run unread: the first of its forks still
// running is read for it (a program that hands itself on to a copy every millisecond), and starts.
//
// Events that come in a stream are read in batches (leastReadInterval): every read is a wake, which
// costs more than the events it brings, and the forks and ends of a watched person's processes are
// read in them too. What ends a wait early is a program starting: within leastReadInterval of an
// event of a watched person's process, the exec notice of a followed person's process (the kernel
// opening its file, ExecOpenSource) ends the wait, and that exec's event is read as it comes, so
// the program it starts (a launcher's too, once it changed to the person) is read once, at its
// start, while it runs. Where exec notices cannot be had, a read that reported a start is followed
// at once by the next, and within leastReadInterval of an event of a watched person's process reads
// are held back no longer than the shorter watchedReadInterval; so are they, notices or not, while
// copies of a blocked program or the forks of a run being ended come, which run no program for an
// exec notice to tell. Someone who waits for the events up to a moment
// (ProcessRecords::awaitEventsThrough), and the fork follower while it follows a tree being ended,
// have the next read made at once.
//
// Each fork of a followed person's process is told to the fork listener the moment it is heard, on
// this thread (the endings under way stop a fork of a run being ended there, before it can fork on);
// a fork the listener takes in hand is left to it.
//
// A process whose uid became a person's awaits its start for a pass interval or two: the program a
// launcher runs right after changing its uid is then the one start (ProcessRecords). A process
// whose first thread ends while others run on is no stop: its end is looked for once a pass. When
// the kernel says events were lost, it reads every process at once; when the events fail, it lists
// every process once a pass from then on, as the poll does, and lets the exec notices go (a process
// whose memory an exec laid out anew then counts as running another program). A program read so
// is known by its exe link alone, as one whose exec notices were lost; a fork of a known run
// (the same layout and file as its parent's run) runs that run. Every fork and end it hears goes to the fork follower,
// which the enforcer follows where it cannot contain what it ends.
//
// When exec notices were lost (or events, so that which exec a notice in hand belongs to cannot be
// told), an exec heard since that may have made one of them is known by its exe link, and its run
// says so (ProgramRun::execNoticeLost): one stamped before the loss was found, and the first exec
// since of a process that was there then, unless the notices in hand name the file its link names.
// The first loss of notices is logged.

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "watching/fork_follower.hpp"
#include "watching/fork_listener.hpp"
#include "watching/process_lifecycle_watcher.hpp"
#include "watching/process_lookup.hpp"
#include "watching/process_records.hpp"
#include "norvale/platform/exec_opens.hpp"
#include "norvale/platform/process_events.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/unique_fd.hpp"
#include "norvale/platform/uptime_clock.hpp"

namespace norvale::daemon {

class EventProcessLifecycleWatcher final : public ProcessLifecycleWatcher {
public:
    struct Dependencies {
        const ProcessInspector* inspector = nullptr;            // must outlive the watcher
        std::unique_ptr<platform::ProcessEventSource> events;  // an open source
        ProcessRecords* records = nullptr;                     // must outlive the watcher; required
        double passInterval = 1;                               // seconds between passes
        // The least time from one read of events to the next while they come as a stream, in
        // seconds. Events that come one now and then are read at once. 0: every event as it comes.
        double leastReadInterval = 0;
        // The same within `leastReadInterval` of an event of a watched person's process, where no
        // exec notices (`execOpens`) tell when a program starts; at most `leastReadInterval`, which
        // it is by default. 0: the next read is made at once.
        double watchedReadInterval = std::numeric_limits<double>::infinity();
        // Times the passes and reads the events' stamps (CLOCK_MONOTONIC's); null: the system's.
        const platform::UptimeClock* clock = nullptr;
        ForkFollower* forks = nullptr;                         // must outlive the watcher; null: none
        // The files the kernel opens at each exec; null: a program is known by its exe link alone.
        std::unique_ptr<platform::ExecOpenSource> execOpens{};
        // Told of each fork of a followed person's process as it is heard; must outlive the watcher;
        // null: none.
        ForkListener* forkListener = nullptr;
    };

    explicit EventProcessLifecycleWatcher(Dependencies dependencies);
    ~EventProcessLifecycleWatcher() override;

    ProcessEventStream<ProcessStart>& processStarted() override { return started_; }
    ProcessEventStream<std::int64_t>& processStopped() override { return stopped_; }

    void start() override;
    void stop() override;

    // What a followed person's process was started with besides its snapshot, read now; the run of
    // a process found running (`sinceNs`: when it was read). For the poll watcher too.
    static ProgramRun readRun(const ProcessInspector& inspector, const ProcessSnapshot& process, std::uint64_t sinceNs,
                              bool fromExec);
    // The run of a process as `reading` read it (with the loader's variables: loaderVariableNames()).
    static ProgramRun runOf(ProcessStartReading reading, std::uint64_t sinceNs, bool fromExec);
    // The names of the loader's variables a run is read with.
    static const std::set<std::string>& loaderVariableNames();
    // What tells whether a process still runs a run kept across a restart besides its snapshot
    // (ProcessRecords::prime): its command line and its address randomisation as they read now. For
    // the poll watcher too.
    static ProcessRecords::TakeUpReaders takeUpReaders(const ProcessInspector& inspector);

private:
    void run(std::stop_token stop);
    // Handles the events of `batch`, which may take in events that came meanwhile (and their flags).
    void handleBatch(platform::ProcessEventBatch& batch);
    // One event; an exec comes with its process's owner as read (none: gone).
    void handle(const platform::ProcessEvent& event, std::optional<std::uint32_t> execOwner);
    // Reads the processes whose run could not be read at their exec, or a fork of theirs.
    void readUnreadRuns();
    // Starts the processes that awaited their start long enough, and looks for the end of those
    // whose first thread ended.
    void pass();
    // Reads every process and takes it as the whole truth; `programChanges`: a process whose memory
    // an exec laid out anew runs a new program (no exec events tell otherwise).
    void fullPass(bool programChanges);
    // The run of a process read again after events were lost (fullPass()): a fork's is its
    // parent's run; any other's may come from an exec whose notices were lost with the events.
    ProgramRun readRunAgain(const ProcessSnapshot& process, std::uint64_t readAt) const;
    void report(ProcessStart start);
    double now() const;
    std::uint64_t nowNs() const;
    static std::uint64_t nanoseconds(double seconds);
    // While events come as a stream, waits until `interval` has passed since the last read
    // (`lastRead`), someone waits for the events, the stop, or, when `cued`, the exec notice of a
    // followed person's process; true when it waited.
    bool holdBackRead(bool stream, double lastRead, double interval, bool cued, std::stop_token stop);
    // Ends a hold-back (holdBackRead) now.
    void wakeHeldRead();
    // Whether a followed person's exec notice can end a hold-back: the exec notices are read.
    bool canBeCued() const;
    // The account `pid` belongs to, an owner change having made its effective uid `uid`.
    std::optional<std::uint32_t> accountAfterOwnerChange(std::int32_t pid, std::uint32_t uid) const;
    // Reads the exec opens waiting (of followed persons' processes only), after the events that
    // came with them; `polled`: what the wait showed of the source's other descriptor. True when
    // one was of a followed person's process (not root's): its exec's event is then awaited.
    bool takeExecOpens(const std::vector<platform::WatchedDescriptor>& polled = {});
    // The run of the exec of `pid` heard now: as `reading` read it (none: gone), its file the one
    // the kernel opened for the exec when its notices tell; none when nothing can be known of it.
    // What the exec notices in hand can tell of an exec.
    enum class ExecNotices {
        whole,      // none it made was lost: its files are the first in hand
        lost,       // made before notices were lost: none in hand is its
        uncertain,  // its process was there at the loss: the first files in hand may be its, or a later exec's
    };
    // Of the exec of `pid` stamped `stampNs`; asked once per exec, in the order they are heard.
    ExecNotices execNoticesOf(std::int32_t pid, std::uint64_t stampNs);
    // Notices were lost: those in hand are dropped, and the execs heard from now on are told apart.
    void noteExecNoticesLost();
    std::optional<ProgramRun> execRun(std::int32_t pid, std::optional<ProcessStartReading> reading,
                                      std::uint32_t uid, std::uint64_t sinceNs, ExecNotices notices);
    // Whether `file` is the program of a later exec of `pid` whose files are in hand.
    bool isLaterExecsProgram(std::int32_t pid, const std::optional<platform::FileIdentity>& file) const;
    // The files of the exec of `pid` heard now, taken from those in hand (with those of execs of it
    // that failed before); empty when none is in hand.
    std::vector<platform::ExecOpen> takeExecProgram(std::int32_t pid);
    // An exec passed over: its files in hand are dropped.
    void dropExecOpens(const platform::ProcessEvent& exec);
    // The account `pid` belongs to (none: gone), read once after the events in hand came: one read
    // serves an exec's notices and its event alike.
    std::optional<std::uint32_t> ownerOfExec(std::int32_t pid);

    Dependencies dependencies_;
    ProcessRecords& records_;
    platform::SystemUptimeClock systemClock_;
    platform::Logger logger_;
    ProcessEventStream<ProcessStart> started_;
    ProcessEventStream<std::int64_t> stopped_;
    std::mutex mutex_;                      // one start or stop at a time
    std::mutex holdMutex_;                  // guards the three below
    std::condition_variable_any holdWake_;  // woken by the stop, and by someone who waits for the events
    platform::UniqueFd holdWakeFd_;         // the same for a hold-back that also waits for exec notices
    bool readWanted_ = false;               // someone waits for the events up to a moment
    bool followerWaits_ = false;            // the fork follower follows a tree: its events are read at once
    bool stoppedForGood_ = false;
    // The watching thread's alone:
    bool reportedStarts_ = false;  // the last batch reported a start: the next read is not held back
    // When an event of a watched person's process was last handled (seconds of the clock).
    double watchedEventAt_ = -std::numeric_limits<double>::infinity();
    // When a fork of a run the guard blocked, or of one being ended, was last heard (seconds of the
    // clock).
    double blockedForkAt_ = -std::numeric_limits<double>::infinity();
    bool eventsFailed_ = false;    // no more events come: every pass lists
    bool mayAwaitStarts_ = false;  // some process may await its start
    // Followed persons' processes whose run could not be read at their exec (gone already), and
    // their forks, until one of them is read or none is left; with whether that exec's notices may
    // have been lost.
    std::map<std::int64_t, bool> unreadRuns_;
    // The files followed persons' processes opened for exec since their last exec, by process.
    std::unordered_map<std::int32_t, std::vector<platform::ExecOpen>> execOpens_;
    bool execOpensTaken_ = false;  // every exec open sent before the events read so far is in execOpens_
    // When exec notices were last found lost (nanoseconds of the clock); none: never.
    std::optional<std::uint64_t> noticesLostThroughNs_;
    // Processes none of whose execs heard from now on began before that loss: forked since, or
    // whose first exec since has been heard.
    std::unordered_set<std::int32_t> clearOfNoticeLoss_;
    bool execNoticeLossLogged_ = false;  // the first loss of notices is logged, no other
    // Owners read since the events in hand came (every exec among them was over by then), by process.
    std::unordered_map<std::int32_t, std::optional<std::uint32_t>> execOwners_;
    bool execOpensFailed_ = false;  // no more exec opens come
    // Followed persons' processes whose exec was noticed (its files opened) and not heard yet, with
    // when it was noticed (seconds of the clock).
    std::unordered_map<std::int32_t, double> execsAwaited_;
    // Reported processes whose first thread ended while others ran on, with their start times.
    std::map<std::int64_t, std::optional<contracts::Timestamp>> leaderless_;
    std::unique_ptr<std::jthread> task_;
};

}  // namespace norvale::daemon
