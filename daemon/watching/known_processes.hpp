#pragma once
// The processes a lifecycle watcher knows, and which of them it has reported. Every process is
// kept, but only those of person accounts (PersonUids) the daemon watches (WatchedPersons) are
// reported: a start when one appears or its uid rises to such a person's, a stop when a reported one
// goes. Of a person the daemon does not watch only the first program is reported, which tells the
// daemon the account is in use. Processes that run when watching begins count as reported, so
// their end is a stop but they never start.
//
// A process is judged by the program it runs, once: a new program is a start at once, while a
// person's process that came to be known otherwise (its uid became a person's, or a listing found
// a fork) awaits its start for a while, since a launcher that changes its uid (a log-in, su,
// setpriv) runs the user's program right after, which is then its one start. A fork heard of a
// known process runs its parent's program: of another account's it is passed over as its parent
// was, of a followed one's it awaits its start.
//
// Not safe for concurrent use: each watcher keeps its own on its own thread.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "watching/process_lifecycle_watcher.hpp"
#include "watching/process_snapshot.hpp"
#include "watching/watched_persons.hpp"

namespace norvale::daemon {

class KnownProcesses {
public:
    struct Changes {
        std::vector<ProcessStart> started;
        std::vector<std::int64_t> stopped;

        bool operator==(const Changes&) const = default;
    };

    // `watched` (null: every person) must outlive this.
    explicit KnownProcesses(PersonUids persons, const WatchedPersons* watched = nullptr)
        : persons_(persons), watched_(watched) {}

    // Whether a start of a program of `uid` would be reported.
    bool reportsStartsOf(std::uint32_t uid) const;
    // Whether `pid` is known as a process whose starts are reported.
    bool isFollowedProcess(std::int64_t pid) const;
    // Whether `pid` is known at all: it was listed, or some event of it was heard.
    bool isKnown(std::int64_t pid) const { return known_.contains(pid); }
    // Whether `pid` is known as a process whose start has been reported.
    bool isReported(std::int64_t pid) const;
    std::size_t size() const { return known_.size(); }

    // Notes the processes running as watching begins.
    void prime(const std::vector<ProcessSnapshot>& processes);

    // Takes `current` (every readable process) as the whole truth: starts first, then stops, and
    // `current` replaces what was known. A known pid counts as the same process (a pid reused
    // between two looks is neither stopped nor started), unless `programChanges` is set: then a
    // person's process whose name changed started a new program and is reported again. `readAt`,
    // when given, is a time before the listing was read: an exec stamped before it was read already
    // and starts nothing again when its event is handled later (after lost events, say).
    Changes reconcile(const std::vector<ProcessSnapshot>& current, bool programChanges = false,
                      std::optional<double> readAt = std::nullopt);

    // The process started a new program, which was in place at `execAt` (seconds of the clock the
    // caller reads `now` from; none when unknown), and was read at `readAt`: a start when it is a
    // person's, unless the process was read for a start after that time, and so already as this
    // program. (The events of a launcher that runs as root, changes its uid and runs the user's
    // program may be handled after all three happened: its own exec is then read as the user's
    // program, which the later exec must not start again.) `readUntil`, when the read ended: an exec
    // stamped before it, of the program that read found, was that program.
    std::optional<ProcessStart> programStarted(const ProcessSnapshot& process, std::optional<double> execAt = std::nullopt,
                                               std::optional<double> readAt = std::nullopt,
                                               std::optional<double> readUntil = std::nullopt);
    // The process started a new program or changed its uid, and is not a person's now (it was not
    // read in full): remembered without a start.
    void notePassedOver(std::int64_t pid, std::uint32_t uid);
    // A person's process came to be known at `now` without a new program (its uid became a
    // person's, or a listing found it): it awaits its start, unless it was reported already.
    void awaitStart(std::int64_t pid, std::uint32_t uid, double now);
    // The processes awaiting their start since `since` or before.
    std::vector<std::int64_t> awaitingSince(double since) const;
    // Whether any process awaits its start.
    bool anyAwaiting() const;
    // A process seen for the first time, or one that awaited its start, read at `readAt`: a start
    // when it is a person's not reported yet.
    std::optional<ProcessStart> processSeen(const ProcessSnapshot& process, std::optional<double> readAt = std::nullopt);
    // The process ended: its pid when it had been reported.
    std::optional<std::int64_t> processEnded(std::int64_t pid);

    // What a fork told of the parent it names.
    enum class ForkParent {
        unknown,  // not known: its program was never read
        others,   // another account's: the fork is passed over as it was
        followed, // a followed person's: the fork awaits its start
    };
    // `parent` forked `child` (a new process, whatever was known under its id before) at `now`.
    // Of a known parent the child is noted as the parent's, as ForkParent says; of an unknown one it
    // is left unknown.
    ForkParent forked(std::int64_t parent, std::int64_t child, double now);

    // Compares the known pids with `listed`, the pids listed now: the known ones missing from it
    // end (the reported ones come back as stops); the listed ones not known come back as new.
    struct Listing {
        std::vector<std::int64_t> unknown;
        std::vector<std::int64_t> stopped;
    };
    Listing compareWithListing(const std::vector<std::int64_t>& listed);

private:
    struct Entry {
        std::string appName;  // empty for a process passed over
        std::uint32_t uid = 0;
        bool reported = false;
        bool passedOver = false;  // its program was not read: not a watched person's then
        std::optional<double> awaitingSince{};  // a person's process awaiting its start
        std::optional<double> readAt{};         // when it was read for its last start
        std::optional<double> readUntil{};      // when that read ended
    };

    std::optional<std::uint32_t> uidOf(const ProcessSnapshot& process) const;
    bool watches(std::uint32_t uid) const;
    // Records that a start of `uid`'s is reported.
    void reporting(std::uint32_t uid) { announced_.insert(uid); }

    PersonUids persons_;
    const WatchedPersons* watched_;
    std::unordered_map<std::int64_t, Entry> known_;
    std::unordered_set<std::uint32_t> announced_;  // persons with a start reported
};

}  // namespace norvale::daemon
