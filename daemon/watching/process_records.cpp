#include "watching/process_records.hpp"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "watching/process_records_file.hpp"

namespace norvale::daemon {

namespace process_records_detail {

// Whether `a` and `b` run one program: the same file, or, where a file is not known, the same name.
bool sameProgram(const ProcessSnapshot& a, const ProcessSnapshot& b) {
    if (a.executableFile && b.executableFile) return *a.executableFile == *b.executableFile;
    return a.appName == b.appName && a.executablePath == b.executablePath;
}

// Whether the process read as `now` still runs the program it ran when read as `before` (or, for a
// fork, that its parent ran then): no exec came since. Every exec lays out the memory anew and a
// fork keeps it, so the layout tells, whatever the exe link has come to name; where it is not known
// on both sides, the same program does.
bool noExecSince(const ProcessSnapshot& before, const ProcessSnapshot& now) {
    if (before.execLayout && now.execLayout) return *before.execLayout == *now.execLayout;
    return sameProgram(before, now);
}

// Whether the process `now` (of the account the run's was) still runs the file of `saved`, a run
// kept from the last run of the daemon: the same path, and the same device and inode, as far as
// both can be read. An exec of another program between the runs changes its file, not its pid nor
// its start.
bool runsTheFileOf(const ProgramRun& saved, const ProcessSnapshot& now) {
    const ProcessSnapshot& program = saved.program;
    return program.executableFile && now.executableFile && *program.executableFile == *now.executableFile &&
           !program.executablePath.empty() && program.executablePath == now.executablePath;
}

// Whether the process `now` runs the very exec `saved` was read of: its exec laid out its program
// where the run's did. Every exec lays it out anew, at random addresses while randomisation is on
// (the kernel's default), so that even an exec of the same file with the same command line lays out
// elsewhere; a fork keeps it, and so does a program that sets its title over its command line. Where
// randomisation is off, the layout of an exec follows from the file and the sizes of its arguments and
// environment: another exec of the same file with as long ones passes this check, which prime()
// therefore backs with the command line there. A process can also set these values itself (as it
// can rewrite its command line), so a program made to pass for another's exec is not told apart.
bool runsTheExecOf(const ProgramRun& saved, const ProcessSnapshot& now) {
    const auto& layout = saved.program.execLayout;
    return layout && now.execLayout && *layout == *now.execLayout;
}

// Whether `commandLine`, read now, is the one `saved` started with: an interpreter exec'd again
// from the same file with other code is another run.
bool startedAs(const ProgramRun& saved, const std::optional<std::vector<std::string>>& commandLine) {
    return saved.startedWith.arguments && commandLine && *saved.startedWith.arguments == *commandLine;
}

}  // namespace process_records_detail

using process_records_detail::noExecSince;
using process_records_detail::sameProgram;
using process_records_detail::runsTheFileOf;
using process_records_detail::runsTheExecOf;
using process_records_detail::startedAs;

std::uint64_t monotonicNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

ProcessRecords::ProcessRecords(PersonUids persons, const WatchedPersons* watched, RunsByCommandLine runsByCommandLine)
    : persons_(persons), watched_(watched), runsByCommandLine_(std::move(runsByCommandLine)) {}

std::optional<std::uint32_t> ProcessRecords::uidOf(const ProcessSnapshot& process) {
    std::uint32_t uid = 0;
    const std::string& text = process.userSid;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return uid;
}

const std::string& ProcessRecords::nameOf(const Entry& entry) {
    static const std::string none;
    return entry.run ? entry.run->program.appName : none;
}

bool ProcessRecords::watchesLocked(std::uint32_t uid) const {
    return persons_.contains(uid) && (watched_ == nullptr || watched_->contains(uid));
}

bool ProcessRecords::reportsStartsOfLocked(std::uint32_t uid) const {
    return watchesLocked(uid) || (persons_.contains(uid) && !announced_.contains(uid));
}

void ProcessRecords::assignLocked(Entry& entry, SharedRun run) {
    if (entry.run == run) return;
    ++changes_;
    if (entry.run) {
        const auto held = holders_.find(entry.run.get());
        if (held != holders_.end() && --held->second == 0) {
            verdicts_.erase(held->first);
            holders_.erase(held);
        }
    }
    entry.run = std::move(run);
    if (entry.run) ++holders_[entry.run.get()];
}

void ProcessRecords::eraseLocked(std::unordered_map<std::int64_t, Entry>::iterator at) {
    assignLocked(at->second, nullptr);
    known_.erase(at);
}

// ---- Everyone's ----

std::optional<ProcessRecords::Record> ProcessRecords::find(std::int64_t pid) const {
    std::lock_guard lock(mutex_);
    const auto found = known_.find(pid);
    if (found == known_.end()) return std::nullopt;
    Record record{.pid = pid, .account = found->second.uid, .run = found->second.run};
    if (record.run) {
        if (const auto verdict = verdicts_.find(record.run.get()); verdict != verdicts_.end()) {
            record.verdict = verdict->second;
        }
    }
    return record;
}

std::vector<std::int64_t> ProcessRecords::processesRunning(const SharedRun& run) const {
    std::vector<std::int64_t> pids;
    if (!run) return pids;
    std::lock_guard lock(mutex_);
    for (const auto& [pid, entry] : known_) {
        if (entry.run == run) pids.push_back(pid);
    }
    std::ranges::sort(pids);
    return pids;
}

void ProcessRecords::judged(const SharedRun& run, RunVerdict verdict) {
    if (!run) return;
    std::lock_guard lock(mutex_);
    // A run no process runs any more is not remembered: its address may go to another run.
    if (!holders_.contains(run.get())) return;
    auto [at, added] = verdicts_.try_emplace(run.get(), verdict);
    if (!added && at->second == verdict) return;
    at->second = std::move(verdict);
    ++changes_;
}

std::optional<RunVerdict> ProcessRecords::verdictOf(const SharedRun& run) const {
    if (!run) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto found = verdicts_.find(run.get());
    if (found == verdicts_.end()) return std::nullopt;
    return found->second;
}

bool ProcessRecords::runs(std::int64_t pid, const SharedRun& run) const {
    std::lock_guard lock(mutex_);
    const auto found = known_.find(pid);
    return found != known_.end() && found->second.run == run;
}

SharedRun ProcessRecords::adopt(ProgramRun run) {
    const auto uid = uidOf(run.program);
    const std::int64_t pid = run.program.processId;
    std::lock_guard lock(mutex_);
    Entry& entry = known_[pid];
    if (uid) entry.uid = *uid;
    if (!entry.run || !noExecSince(entry.run->program, run.program)) {
        assignLocked(entry, std::make_shared<const ProgramRun>(std::move(run)));
    }
    entry.passedOver = false;
    return entry.run;
}

bool ProcessRecords::hearsExecs() const {
    std::lock_guard lock(mutex_);
    return execsHeard_;
}

bool ProcessRecords::awaitEventsThrough(std::uint64_t ns, std::chrono::steady_clock::time_point deadline) const {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (handledThroughNs_ >= ns) return true;
        if (eventsEnded_) return false;
        wake = wakeWatcher_;
    }
    if (wake) wake();
    std::unique_lock lock(mutex_);
    eventsHandled_.wait_until(lock, deadline, [&] { return eventsEnded_ || handledThroughNs_ >= ns; });
    return handledThroughNs_ >= ns;
}

std::size_t ProcessRecords::size() const {
    std::lock_guard lock(mutex_);
    return known_.size();
}

std::expected<void, std::string> ProcessRecords::save(const std::filesystem::path& file, const std::string& bootId,
                                                      const StartReader& startOf) const {
    std::lock_guard saving(saving_);
    std::vector<ProcessRecordsFile::Process> processes;
    std::uint64_t changes = 0;
    {
        std::lock_guard lock(mutex_);
        changes = changes_;
        for (const auto& [pid, entry] : known_) {
            if (!entry.run) continue;  // another account's: nothing to keep
            std::optional<RunVerdict> verdict;
            if (const auto found = verdicts_.find(entry.run.get()); found != verdicts_.end()) verdict = found->second;
            processes.push_back({.pid = pid, .run = entry.run, .verdict = std::move(verdict)});
        }
    }
    // Read outside the lock: a process of its own is known again by its own start, a fork's too.
    std::erase_if(processes, [&](ProcessRecordsFile::Process& process) {
        process.startTicks = startOf(process.pid);
        return !process.startTicks;
    });
    if (auto written = ProcessRecordsFile::write(file, bootId, processes); !written) return written;
    std::lock_guard lock(mutex_);
    savedChanges_ = changes;
    return {};
}

bool ProcessRecords::changedSinceSaved() const {
    std::lock_guard lock(mutex_);
    return savedChanges_ != changes_;
}

void ProcessRecords::load(const std::filesystem::path& file, const std::string& bootId) {
    std::unordered_map<std::int64_t, Restored> restored;
    for (auto& process : ProcessRecordsFile::read(file, bootId)) {
        restored[process.pid] = {.startTicks = process.startTicks, .run = std::move(process.run),
                                 .verdict = std::move(process.verdict)};
    }
    std::lock_guard lock(mutex_);
    restored_ = std::move(restored);
}

// ---- The lifecycle watcher's ----

bool ProcessRecords::reportsStartsOf(std::uint32_t uid) const {
    std::lock_guard lock(mutex_);
    return reportsStartsOfLocked(uid);
}

bool ProcessRecords::isFollowedProcess(std::int64_t pid) const {
    std::lock_guard lock(mutex_);
    const auto found = known_.find(pid);
    return found != known_.end() && reportsStartsOfLocked(found->second.uid);
}

bool ProcessRecords::watches(std::uint32_t uid) const {
    std::lock_guard lock(mutex_);
    return watchesLocked(uid);
}

bool ProcessRecords::isWatchedProcess(std::int64_t pid) const {
    std::lock_guard lock(mutex_);
    const auto found = known_.find(pid);
    return found != known_.end() && watchesLocked(found->second.uid);
}

bool ProcessRecords::isKnown(std::int64_t pid) const {
    std::lock_guard lock(mutex_);
    return known_.contains(pid);
}

bool ProcessRecords::isReported(std::int64_t pid) const {
    std::lock_guard lock(mutex_);
    const auto found = known_.find(pid);
    return found != known_.end() && found->second.reported;
}

std::size_t ProcessRecords::prime(const std::vector<ProcessSnapshot>& processes, const RunReader& readRun,
                                  std::uint64_t readAt, const TakeUpReaders& readers) {
    std::size_t takenUp = 0;
    // Runs are read outside the lock: reading a process takes a while, and the records are asked meanwhile.
    struct Primed {
        std::int64_t pid;
        std::uint32_t uid;
        SharedRun run;
        std::optional<RunVerdict> verdict;
    };
    std::vector<Primed> primed;
    std::unordered_map<std::int64_t, Restored> restored;
    {
        std::lock_guard lock(mutex_);
        restored = std::move(restored_);
        restored_.clear();
    }
    for (const ProcessSnapshot& process : processes) {
        const auto uid = uidOf(process);
        if (!uid) continue;
        Primed entry{process.processId, *uid, nullptr, std::nullopt};
        if (reportsStartsOf(*uid)) {
            const auto kept = restored.find(process.processId);
            const bool sameExec = kept != restored.end() && kept->second.startTicks &&
                                  kept->second.startTicks == process.startTicks &&
                                  std::to_string(*uid) == kept->second.run->program.userSid &&
                                  runsTheFileOf(*kept->second.run, process) && runsTheExecOf(*kept->second.run, process);
            // Where the layout cannot tell this exec from another of its file, an interpreter's
            // code must still be what its command line named.
            const auto layoutTellsExecs = [&] {
                return readers.randomisesAddresses && readers.randomisesAddresses(process.processId) == true;
            };
            const auto startedSo = [&] {
                const ProgramRun& run = *kept->second.run;
                const bool byCommandLine = !runsByCommandLine_ || runsByCommandLine_(run.program);
                return !byCommandLine ||
                       (readers.commandLineOf && startedAs(run, readers.commandLineOf(process.processId)));
            };
            if (sameExec && (layoutTellsExecs() || startedSo())) {
                entry.run = kept->second.run;
                entry.verdict = kept->second.verdict;
                ++takenUp;
            } else {
                entry.run = std::make_shared<const ProgramRun>(readRun(process, readAt));
            }
        }
        primed.push_back(std::move(entry));
    }
    std::lock_guard lock(mutex_);
    for (Primed& process : primed) {
        Entry& entry = known_[process.pid];
        entry.uid = process.uid;
        entry.reported = watchesLocked(process.uid);
        entry.passedOver = !process.run;
        assignLocked(entry, process.run);
        if (process.run && process.verdict) verdicts_[process.run.get()] = *process.verdict;
    }
    return takenUp;
}

ProcessRecords::Changes ProcessRecords::reconcile(const std::vector<ProcessSnapshot>& current, const RunReader& readRun,
                                                  std::uint64_t readAtNs, bool programChanges,
                                                  std::optional<double> readAt) {
    // What each listed process is now, decided under the lock; the runs of new starts are read
    // after it, outside it.
    struct Seen {
        const ProcessSnapshot* process;
        std::uint32_t uid;
        bool starts;
    };
    std::vector<Seen> seen;
    Changes changes;
    std::unordered_set<std::int64_t> listed;
    {
        std::lock_guard lock(mutex_);
        for (const auto& process : current) {
            const auto uid = uidOf(process);
            if (!uid) continue;
            listed.insert(process.processId);
            const auto before = known_.find(process.processId);
            const bool reported = before != known_.end() && before->second.reported;
            const bool newProgram = programChanges && before != known_.end() && before->second.run &&
                                    !noExecSince(before->second.run->program, process);
            seen.push_back({&process, *uid, reportsStartsOfLocked(*uid) && (!reported || newProgram)});
        }
        for (auto it = known_.begin(); it != known_.end();) {
            if (listed.contains(it->first)) {
                ++it;
                continue;
            }
            if (it->second.reported) changes.stopped.push_back(it->first);
            auto gone = it++;
            eraseLocked(gone);
        }
    }
    std::vector<SharedRun> runs(seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].starts) runs[i] = std::make_shared<const ProgramRun>(readRun(*seen[i].process, readAtNs));
    }
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const ProcessSnapshot& process = *seen[i].process;
        auto [at, added] = known_.try_emplace(process.processId);  // a repeated pid: the later one wins
        Entry& entry = at->second;
        entry.uid = seen[i].uid;
        entry.awaitingSince.reset();
        if (readAt) entry.readAt = readAt;
        if (seen[i].starts) {
            assignLocked(entry, runs[i]);
            entry.reported = true;
            entry.passedOver = false;
            reportingLocked(entry.uid);
            changes.started.push_back({process.processId, process.appName, runs[i]});
        } else if (added) {
            entry.passedOver = true;  // another account's, or a person's not watched
        }
    }
    return changes;
}

std::optional<ProcessStart> ProcessRecords::programStarted(ProgramRun run, std::optional<double> execAt,
                                                           std::optional<double> readAt,
                                                           std::optional<double> readUntil) {
    const auto uid = uidOf(run.program);
    if (!uid) return std::nullopt;
    const std::int64_t pid = run.program.processId;
    std::lock_guard lock(mutex_);
    Entry& entry = known_[pid];
    // The kernel puts the new program in place a moment before it sends the exec: an exec stamped
    // while the last read was under way, of the program that read found, is that program.
    const bool sameAsRead = entry.run && sameProgram(entry.run->program, run.program);
    const bool readDuringExec = entry.readAt && entry.readUntil && execAt && *execAt <= *entry.readUntil && sameAsRead;
    entry.uid = *uid;
    entry.passedOver = false;
    entry.awaitingSince.reset();
    if (!reportsStartsOfLocked(*uid)) {
        assignLocked(entry, nullptr);
        entry.passedOver = true;
        return std::nullopt;
    }
    // A run known by its exec's own file is that exec's program, whatever the read showed: a later
    // exec of another program, done before that read, is still a start of its own.
    const bool readShowedIt = entry.run && (!entry.run->fileFromExec || sameAsRead);
    const bool readAsThisProgram = entry.reported && entry.readAt && execAt && readShowedIt &&
                                   (*execAt <= *entry.readAt || readDuringExec);
    entry.reported = true;
    entry.runUnread = false;
    entry.readAt = readAt;
    entry.readUntil = readUntil;
    if (readAsThisProgram) return std::nullopt;
    auto shared = std::make_shared<const ProgramRun>(std::move(run));
    assignLocked(entry, shared);
    reportingLocked(*uid);
    return ProcessStart{pid, shared->program.appName, std::move(shared)};
}

void ProcessRecords::notePassedOver(std::int64_t pid, std::uint32_t uid) {
    std::lock_guard lock(mutex_);
    Entry& entry = known_[pid];
    assignLocked(entry, nullptr);
    entry.uid = uid;
    entry.passedOver = true;
    entry.awaitingSince.reset();
}

void ProcessRecords::awaitStart(std::int64_t pid, std::uint32_t uid, double now) {
    std::lock_guard lock(mutex_);
    Entry& entry = known_[pid];
    entry.uid = uid;
    if (!reportsStartsOfLocked(uid)) {
        entry.awaitingSince.reset();
        return;
    }
    entry.passedOver = false;  // a followed person's now: it ends as a stop only once it started
    if (!entry.reported && !entry.awaitingSince) entry.awaitingSince = now;
}

std::vector<std::int64_t> ProcessRecords::awaitingSince(double since) const {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> due;
    for (const auto& [pid, entry] : known_) {
        if (entry.awaitingSince && *entry.awaitingSince <= since) due.push_back(pid);
    }
    return due;
}

bool ProcessRecords::anyAwaiting() const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(known_, [](const auto& item) { return item.second.awaitingSince.has_value(); });
}

std::optional<ProcessStart> ProcessRecords::processSeen(ProgramRun run, std::optional<double> readAt) {
    const auto uid = uidOf(run.program);
    if (!uid) return std::nullopt;
    const std::int64_t pid = run.program.processId;
    std::lock_guard lock(mutex_);
    Entry& entry = known_[pid];
    entry.uid = *uid;
    entry.passedOver = false;
    entry.awaitingSince.reset();
    // A fork still runs the run it shares with its parent: its verdict is that run's.
    if (!entry.run || !noExecSince(entry.run->program, run.program)) {
        assignLocked(entry, std::make_shared<const ProgramRun>(std::move(run)));
    }
    if (!reportsStartsOfLocked(*uid) || (entry.reported && !entry.runUnread)) return std::nullopt;
    entry.reported = true;
    entry.runUnread = false;
    entry.readAt = readAt;
    reportingLocked(*uid);
    return ProcessStart{pid, entry.run->program.appName, entry.run};
}

void ProcessRecords::programUnread(std::int64_t pid, double now) {
    std::lock_guard lock(mutex_);
    Entry& entry = known_[pid];
    assignLocked(entry, nullptr);
    entry.passedOver = false;
    entry.runUnread = true;
    if (!entry.awaitingSince) entry.awaitingSince = now;
}

std::optional<std::int64_t> ProcessRecords::processEnded(std::int64_t pid) {
    std::lock_guard lock(mutex_);
    const auto found = known_.find(pid);
    if (found == known_.end()) return std::nullopt;
    // A process passed over while its account was not watched is reported once it is: the engine
    // may have learnt of it from a sweep since.
    const bool reported = found->second.reported || (found->second.passedOver && watchesLocked(found->second.uid));
    eraseLocked(found);
    if (!reported) return std::nullopt;
    return pid;
}

ProcessRecords::ForkParent ProcessRecords::forked(std::int64_t parent, std::int64_t child, double now) {
    std::lock_guard lock(mutex_);
    if (const auto old = known_.find(child); old != known_.end()) eraseLocked(old);
    const auto found = known_.find(parent);
    if (found == known_.end()) return ForkParent::unknown;
    const std::uint32_t uid = found->second.uid;
    const SharedRun run = found->second.run;
    Entry& entry = known_[child];  // may move the parent's
    entry.uid = uid;
    if (!reportsStartsOfLocked(uid)) {
        entry.passedOver = true;
        return ForkParent::others;
    }
    assignLocked(entry, run);
    entry.awaitingSince = now;
    return ForkParent::followed;
}

std::optional<ProcessStart> ProcessRecords::forkOfABlockedRun(std::int64_t child) {
    std::lock_guard lock(mutex_);
    const auto found = known_.find(child);
    if (found == known_.end() || !found->second.run) return std::nullopt;
    const auto verdict = verdicts_.find(found->second.run.get());
    if (verdict == verdicts_.end() || !verdict->second.blocked) return std::nullopt;
    Entry& entry = found->second;
    entry.reported = true;
    entry.awaitingSince.reset();
    return ProcessStart{child, entry.run->program.appName, entry.run};
}

ProcessRecords::Listing ProcessRecords::compareWithListing(const std::vector<std::int64_t>& listed) {
    Listing listing;
    const std::unordered_set<std::int64_t> present(listed.begin(), listed.end());
    std::lock_guard lock(mutex_);
    for (const std::int64_t pid : listed) {
        if (!known_.contains(pid)) listing.unknown.push_back(pid);
    }
    for (auto it = known_.begin(); it != known_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        if (it->second.reported) listing.stopped.push_back(it->first);
        auto gone = it++;
        eraseLocked(gone);
    }
    return listing;
}

void ProcessRecords::onEventWaiter(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wakeWatcher_ = std::move(wake);
}

void ProcessRecords::eventsHandledThrough(std::uint64_t ns) {
    {
        std::lock_guard lock(mutex_);
        if (ns <= handledThroughNs_) return;
        handledThroughNs_ = ns;
    }
    eventsHandled_.notify_all();
}

void ProcessRecords::execsHeard(bool heard) {
    {
        std::lock_guard lock(mutex_);
        execsHeard_ = heard;
        eventsEnded_ = !heard;
    }
    eventsHandled_.notify_all();
}

}  // namespace norvale::daemon
