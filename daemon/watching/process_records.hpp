#pragma once
// The one record of what each process runs: for every process the daemon knows, whose it is (the
// account it belongs to) and its run (program_run.hpp) with the guard's verdict on it. A run is
// made when a process runs a new program (an exec) or is first found running one, inherited by
// every fork, replaced at the next exec and dropped with the last process that runs it. Starts,
// listings, sweeps and late checks judge what a process runs from here: a script that changes its
// folder or its title, a fork that leaves its parent's folder, a program replaced on disk, are
// still the run their exec started, with its verdict. The records are kept in the daemon's state
// while it runs and at its stop, and taken up again at the next start for the processes that still
// run the exec they were read of.
//
// The lifecycle watcher keeps them and decides from them which processes it reports: every
// process is known, but only those of person accounts (PersonUids) the daemon watches
// (WatchedPersons) are followed and reported: a start when one runs a program, a stop when a
// reported one goes. Of a person the daemon does not watch only the first program is reported,
// which tells the daemon the account is in use. Processes that run when watching begins count as
// reported, so their end is a stop but they never start. A person's process that came to be known
// otherwise than by a new program (its uid became a person's, or it was forked) awaits its start
// for a while, since a launcher that changes its uid (a log-in, su, setpriv) runs the user's program
// right after, which is then its one start.
//
// Runs are only read for followed persons' processes; another account's process is known by its
// account alone ("passed over"), and costs nothing more.
//
// Safe for concurrent use: the watcher's thread changes them, the orchestrator reads them and notes
// its verdicts.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "watching/process_lifecycle_watcher.hpp"
#include "watching/program_run.hpp"
#include "watching/watched_persons.hpp"

namespace norvale::daemon {

class ProcessRecords {
public:
    // What a reader gets of one process.
    struct Record {
        std::int64_t pid = 0;
        std::uint32_t account = 0;           // the account it belongs to
        SharedRun run{};                     // none: its program was never read (another account's)
        std::optional<RunVerdict> verdict{};  // the guard's verdict on its run, once given

        bool operator==(const Record&) const = default;
    };

    // Whether what a process of `program` runs depends on its command line besides its file (an
    // interpreter's script, an emulator's program).
    using RunsByCommandLine = std::function<bool(const ProcessSnapshot& program)>;

    // `watched` (null: every person) must outlive this. `runsByCommandLine` (none: every program)
    // tells whose command line must also read the same for a run kept across a restart to be taken
    // up where its exec's layout cannot tell it from another exec of its file (see prime()).
    explicit ProcessRecords(PersonUids persons, const WatchedPersons* watched = nullptr,
                            RunsByCommandLine runsByCommandLine = {});

    ProcessRecords(const ProcessRecords&) = delete;
    ProcessRecords& operator=(const ProcessRecords&) = delete;

    // ---- Everyone's ----

    // The record of `pid`; none for a process not known.
    std::optional<Record> find(std::int64_t pid) const;
    // The processes that run `run` now (the one that started it and its forks), in ascending order.
    std::vector<std::int64_t> processesRunning(const SharedRun& run) const;
    // Notes the guard's verdict on `run`; dropped when no process runs it any more.
    void judged(const SharedRun& run, RunVerdict verdict);
    std::optional<RunVerdict> verdictOf(const SharedRun& run) const;
    // Whether `pid` runs `run` now: it has not gone on to another program, nor ended, as far as the
    // events read so far tell.
    bool runs(std::int64_t pid, const SharedRun& run) const;
    // A process read by someone other than the watcher (a sweep, a start known by its pid alone):
    // it keeps the run it has when no exec came since (ProcessSnapshot::execLayout, else the same
    // program), else takes `run`. Its reporting is
    // left as it was. Returns the run it runs now.
    SharedRun adopt(ProgramRun run);

    // Whether the kernel's exec events keep the records: a process then runs another program only
    // when an exec says so. Without them (the poll, or once the events failed) a process whose
    // exe link names another file is taken to run another program.
    bool hearsExecs() const;
    // Waits until every event the kernel sent up to `ns` (CLOCK_MONOTONIC nanoseconds) has been
    // handled, or the events ended, but not past `deadline`; true when they were handled.
    bool awaitEventsThrough(std::uint64_t ns, std::chrono::steady_clock::time_point deadline) const;
    std::size_t size() const;

    // The records to keep across a restart (state file), written whole; and those read back from
    // the state file of the last run, taken up by prime() for processes that still run them
    // (matched by pid and start in ticks, and by the exec they run now). The file is left where it
    // lies: the next save() replaces it. A missing or unreadable file, or one of another boot than
    // `bootId` (the kernel's id of this boot), gives nothing to take up. `startOf` gives a process's
    // start in clock ticks after the boot (none: gone), by which the next start knows it again:
    // unlike its start in wall-clock time, it reads the same whatever the clock did between the
    // runs. The lock of the records is not held while the file is written, nor while starts are read.
    using StartReader = std::function<std::optional<std::uint64_t>(std::int64_t pid)>;
    std::expected<void, std::string> save(const std::filesystem::path& file, const std::string& bootId,
                                          const StartReader& startOf) const;
    void load(const std::filesystem::path& file, const std::string& bootId);
    // Whether what a save() would keep has changed since the last one that succeeded (or since the
    // records were made, before any): a run made, given to or taken from a process, or judged.
    bool changedSinceSaved() const;

    // ---- The lifecycle watcher's ----

    // Reads the run of a person's process (what it was started with besides the snapshot), for a
    // process found running; `readAt` is when it was read (CLOCK_MONOTONIC nanoseconds).
    using RunReader = std::function<ProgramRun(const ProcessSnapshot&, std::uint64_t readAt)>;

    struct Changes {
        std::vector<ProcessStart> started;
        std::vector<std::int64_t> stopped;

        bool operator==(const Changes&) const = default;
    };

    // Whether a start of a program of `uid` would be reported.
    bool reportsStartsOf(std::uint32_t uid) const;
    // Whether `pid` is known as a process whose starts are reported.
    bool isFollowedProcess(std::int64_t pid) const;
    // Whether `uid` is a person the daemon watches (not just one whose first program is awaited).
    bool watches(std::uint32_t uid) const;
    // Whether `pid` is known as a process of a person the daemon watches.
    bool isWatchedProcess(std::int64_t pid) const;
    // Whether `pid` is known at all: it was listed, or some event of it was heard.
    bool isKnown(std::int64_t pid) const;
    // Whether `pid` is known as a process whose start has been reported.
    bool isReported(std::int64_t pid) const;

    // A process's command line as it reads now, its program's name first; none when unreadable.
    using CommandLineReader = std::function<std::optional<std::vector<std::string>>(std::int64_t pid)>;
    // Whether the kernel placed a process's program at random addresses; none when unknown.
    using RandomisationReader = std::function<std::optional<bool>(std::int64_t pid)>;
    // What prime() reads of a process besides its snapshot, to tell whether it still runs a kept run.
    struct TakeUpReaders {
        CommandLineReader commandLineOf;          // none: unreadable
        RandomisationReader randomisesAddresses;  // none: unknown
    };

    // Notes the processes running as watching begins; a followed person's gets the run it had in
    // the records taken up by load() while it still runs the exec that run was read of, else one
    // read now (a new start, judged and counted as such). It still runs that exec when its pid,
    // start and account match, it runs the run's file (the same path and the same device and inode)
    // and its exec's layout is the run's (ProcessSnapshot::execLayout): an exec keeps the pid and
    // the start, and may run the same file again with other code, but lays the program out anew,
    // while a fork keeps the layout and the file. What the process shows now (its command line, its
    // title, its folder) is not asked, so a program that sets its title, or a script that changes its
    // folder and goes on in a fork, is taken up. Only where its addresses are not randomised
    // (`readers`; unknown counts as not) does a layout follow from the file and the sizes of its
    // arguments and environment alone: a program that runs by its command line must then also read
    // as the run was started (`readers.commandLineOf`). Returns how many runs it took up so.
    std::size_t prime(const std::vector<ProcessSnapshot>& processes, const RunReader& readRun, std::uint64_t readAt,
                      const TakeUpReaders& readers = {});

    // Takes `current` (every readable process) as the whole truth: starts first, then stops, and
    // `current` replaces what was known. A known pid counts as the same process (a pid reused
    // between two looks is neither stopped nor started), unless `programChanges` is set: then a
    // person's process that made an exec since its run was read (the layout of its memory changed,
    // ProcessSnapshot::execLayout; where that is unknown, its file, else its name) started a new
    // program and is reported again. One whose exe link came to name another file without an exec
    // still runs its run. `readAt`, when given, is a time (seconds, the watcher's clock) before the
    // listing was read: an exec stamped before it was read already and starts nothing again when
    // its event is handled later (after lost events, say). `readAtNs` stamps the runs read.
    Changes reconcile(const std::vector<ProcessSnapshot>& current, const RunReader& readRun, std::uint64_t readAtNs,
                      bool programChanges = false, std::optional<double> readAt = std::nullopt);

    // The process started a new program, `run`, which was in place at `execAt` (seconds of the
    // clock the caller reads `now` from; none when unknown), and was read at `readAt`: a start when
    // it is a person's, unless the process was read for a start after that time, and so already as
    // this program. (The events of a launcher that runs as root, changes its uid and runs the user's
    // program may be handled after all three happened: its own exec is then read as the user's
    // program, which the later exec must not start again.) `readUntil`, when the read ended: an exec
    // stamped before it, of the program that read found, was that program.
    std::optional<ProcessStart> programStarted(ProgramRun run, std::optional<double> execAt = std::nullopt,
                                               std::optional<double> readAt = std::nullopt,
                                               std::optional<double> readUntil = std::nullopt);
    // The process started a new program or changed its uid, and is not a person's now (it was not
    // read in full): remembered without a run.
    void notePassedOver(std::int64_t pid, std::uint32_t uid);
    // A person's process came to be known at `now` without a new program (its uid became a
    // person's, or a listing found it): it awaits its start, unless it was reported already.
    void awaitStart(std::int64_t pid, std::uint32_t uid, double now);
    // The processes awaiting their start since `since` or before.
    std::vector<std::int64_t> awaitingSince(double since) const;
    // Whether any process awaits its start.
    bool anyAwaiting() const;
    // A process seen for the first time, or one that awaited its start, read at `readAt` (seconds)
    // as `run`: a start when it is a person's not reported yet. A fork that awaited its start keeps
    // the run it inherited when no exec came since (as reconcile() tells one).
    std::optional<ProcessStart> processSeen(ProgramRun run, std::optional<double> readAt = std::nullopt);
    // A followed process started a new program that could not be read (it had gone, or was in its
    // exit): it runs no known run from now on, and awaits its start in case it is still there.
    void programUnread(std::int64_t pid, double now);
    // The process ended: its pid when it had been reported.
    std::optional<std::int64_t> processEnded(std::int64_t pid);

    // What a fork told of the parent it names.
    enum class ForkParent {
        unknown,  // not known: its program was never read
        others,   // another account's: the fork is passed over as it was
        followed, // a followed person's: the fork shares its run and awaits its start
    };
    // `parent` forked `child` (a new process, whatever was known under its id before) at `now`.
    // Of a known parent the child is noted as the parent's, sharing its run; of an unknown one it
    // is left unknown.
    ForkParent forked(std::int64_t parent, std::int64_t child, double now);

    // A fork of a run the guard blocked is a start at once, of that run: the copies of a program that
    // hands itself on every millisecond are ended as they come. None for any other fork.
    std::optional<ProcessStart> forkOfABlockedRun(std::int64_t child);

    // Compares the known pids with `listed`, the pids listed now: the known ones missing from it
    // end (the reported ones come back as stops); the listed ones not known come back as new.
    struct Listing {
        std::vector<std::int64_t> unknown;
        std::vector<std::int64_t> stopped;
    };
    Listing compareWithListing(const std::vector<std::int64_t>& listed);

    // Called (with no lock held) when someone begins to wait for events not handled yet, so that
    // the watcher reads them at once; empty: nobody to tell.
    void onEventWaiter(std::function<void()> wake);
    // The watcher has handled every event stamped up to `ns`.
    void eventsHandledThrough(std::uint64_t ns);
    // Whether exec events are heard from now on (the kernel's events), or no more (they failed, or
    // the watcher stopped: no question waits for them any longer).
    void execsHeard(bool heard);

private:
    struct Entry {
        std::uint32_t uid = 0;  // the account it belongs to
        SharedRun run{};        // none for a process passed over
        bool reported = false;
        bool passedOver = false;                // its program was not read: not a watched person's then
        std::optional<double> awaitingSince{};  // a person's process awaiting its start
        std::optional<double> readAt{};         // when it was read for its last start
        std::optional<double> readUntil{};      // when that read ended
        bool runUnread = false;                 // its latest program could not be read: its next read is a start
    };
    // A run kept from the last run of the daemon, for a process that may still run.
    struct Restored {
        std::optional<std::uint64_t> startTicks{};
        SharedRun run{};
        std::optional<RunVerdict> verdict{};
    };

    bool watchesLocked(std::uint32_t uid) const;
    bool reportsStartsOfLocked(std::uint32_t uid) const;
    void reportingLocked(std::uint32_t uid) { announced_.insert(uid); }
    // Gives `entry` the run `run` (none: no run), keeping the count of processes per run.
    void assignLocked(Entry& entry, SharedRun run);
    void eraseLocked(std::unordered_map<std::int64_t, Entry>::iterator at);
    static std::optional<std::uint32_t> uidOf(const ProcessSnapshot& process);
    static const std::string& nameOf(const Entry& entry);

    PersonUids persons_;
    const WatchedPersons* watched_;
    RunsByCommandLine runsByCommandLine_;
    mutable std::mutex mutex_;
    mutable std::mutex saving_;  // one save() at a time: the periodic one and the stop's
    // Counts every change save() would keep; savedChanges_ is the count the last save wrote.
    std::uint64_t changes_ = 0;
    mutable std::optional<std::uint64_t> savedChanges_{};
    mutable std::condition_variable eventsHandled_;
    std::unordered_map<std::int64_t, Entry> known_;
    std::unordered_set<std::uint32_t> announced_;  // persons with a start reported
    // How many known processes run each run, and the guard's verdicts on runs that some process
    // runs.
    std::unordered_map<const ProgramRun*, std::size_t> holders_;
    std::unordered_map<const ProgramRun*, RunVerdict> verdicts_;
    std::unordered_map<std::int64_t, Restored> restored_;  // by pid, until prime() takes them up
    std::uint64_t handledThroughNs_ = 0;
    std::function<void()> wakeWatcher_;
    bool execsHeard_ = false;
    bool eventsEnded_ = false;
};

}  // namespace norvale::daemon
