#include "watching/known_processes.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

namespace norvale::daemon {

std::optional<std::uint32_t> KnownProcesses::uidOf(const ProcessSnapshot& process) const {
    std::uint32_t uid = 0;
    const std::string& text = process.userSid;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return uid;
}

bool KnownProcesses::watches(std::uint32_t uid) const {
    return persons_.contains(uid) && (watched_ == nullptr || watched_->contains(uid));
}

bool KnownProcesses::reportsStartsOf(std::uint32_t uid) const {
    return watches(uid) || (persons_.contains(uid) && !announced_.contains(uid));
}

bool KnownProcesses::isFollowedProcess(std::int64_t pid) const {
    const auto found = known_.find(pid);
    return found != known_.end() && reportsStartsOf(found->second.uid);
}

bool KnownProcesses::isReported(std::int64_t pid) const {
    const auto found = known_.find(pid);
    return found != known_.end() && found->second.reported;
}

void KnownProcesses::prime(const std::vector<ProcessSnapshot>& processes) {
    for (const auto& process : processes) {
        const auto uid = uidOf(process);
        if (!uid) continue;
        known_[process.processId] = Entry{process.appName, *uid, watches(*uid)};
    }
}

KnownProcesses::Changes KnownProcesses::reconcile(const std::vector<ProcessSnapshot>& current, bool programChanges,
                                                  std::optional<double> readAt) {
    Changes changes;
    std::unordered_map<std::int64_t, Entry> now;
    now.reserve(current.size());
    for (const auto& process : current) {
        const auto uid = uidOf(process);
        if (!uid) continue;
        now[process.processId] = Entry{process.appName, *uid, false};  // a repeated pid: the later one wins
    }
    for (auto& [pid, entry] : now) {
        const auto before = known_.find(pid);
        const bool reported = before != known_.end() && before->second.reported;
        const bool newProgram = programChanges && before != known_.end() && before->second.appName != entry.appName;
        entry.reported = reported;
        entry.readAt = readAt ? readAt : (before != known_.end() ? before->second.readAt : std::nullopt);
        if (reportsStartsOf(entry.uid) && (!reported || newProgram)) {
            changes.started.push_back({pid, entry.appName});
            entry.reported = true;
            reporting(entry.uid);
        }
    }
    for (const auto& [pid, entry] : known_) {
        if (entry.reported && !now.contains(pid)) changes.stopped.push_back(pid);
    }
    known_ = std::move(now);
    return changes;
}

std::optional<ProcessStart> KnownProcesses::programStarted(const ProcessSnapshot& process, std::optional<double> execAt,
                                                           std::optional<double> readAt, std::optional<double> readUntil) {
    const auto uid = uidOf(process);
    if (!uid) return std::nullopt;
    Entry& entry = known_[process.processId];
    // The kernel puts the new program in place a moment before it sends the exec: an exec stamped
    // while the last read was under way, of the program that read found, is that program.
    const bool readDuringExec = entry.readAt && entry.readUntil && execAt && *execAt <= *entry.readUntil &&
                                entry.appName == process.appName;
    entry.appName = process.appName;
    entry.uid = *uid;
    entry.passedOver = false;
    entry.awaitingSince.reset();
    if (!reportsStartsOf(*uid)) return std::nullopt;
    const bool readAsThisProgram =
        entry.reported && entry.readAt && execAt && (*execAt <= *entry.readAt || readDuringExec);
    entry.reported = true;
    entry.readAt = readAt;
    entry.readUntil = readUntil;
    if (readAsThisProgram) return std::nullopt;
    reporting(*uid);
    return ProcessStart{process.processId, process.appName};
}

void KnownProcesses::notePassedOver(std::int64_t pid, std::uint32_t uid) {
    Entry& entry = known_[pid];
    entry.appName.clear();
    entry.uid = uid;
    entry.passedOver = true;
    entry.awaitingSince.reset();
}

void KnownProcesses::awaitStart(std::int64_t pid, std::uint32_t uid, double now) {
    Entry& entry = known_[pid];
    entry.uid = uid;
    if (!reportsStartsOf(uid)) {
        entry.awaitingSince.reset();
        return;
    }
    entry.passedOver = false;  // a followed person's now: it ends as a stop only once it started
    if (!entry.reported && !entry.awaitingSince) entry.awaitingSince = now;
}

std::vector<std::int64_t> KnownProcesses::awaitingSince(double since) const {
    std::vector<std::int64_t> due;
    for (const auto& [pid, entry] : known_) {
        if (entry.awaitingSince && *entry.awaitingSince <= since) due.push_back(pid);
    }
    return due;
}

bool KnownProcesses::anyAwaiting() const {
    return std::ranges::any_of(known_, [](const auto& item) { return item.second.awaitingSince.has_value(); });
}

std::optional<ProcessStart> KnownProcesses::processSeen(const ProcessSnapshot& process, std::optional<double> readAt) {
    const auto uid = uidOf(process);
    if (!uid) return std::nullopt;
    Entry& entry = known_[process.processId];
    entry.appName = process.appName;
    entry.uid = *uid;
    entry.passedOver = false;
    entry.awaitingSince.reset();
    if (!reportsStartsOf(*uid) || entry.reported) return std::nullopt;
    entry.reported = true;
    entry.readAt = readAt;
    reporting(*uid);
    return ProcessStart{process.processId, process.appName};
}

std::optional<std::int64_t> KnownProcesses::processEnded(std::int64_t pid) {
    const auto found = known_.find(pid);
    if (found == known_.end()) return std::nullopt;
    // A process passed over while its account was not watched is reported once it is: the engine
    // may have learnt of it from a sweep since.
    const bool reported = found->second.reported || (found->second.passedOver && watches(found->second.uid));
    known_.erase(found);
    if (!reported) return std::nullopt;
    return pid;
}

KnownProcesses::ForkParent KnownProcesses::forked(std::int64_t parent, std::int64_t child, double now) {
    known_.erase(child);
    const auto found = known_.find(parent);
    if (found == known_.end()) return ForkParent::unknown;
    const std::uint32_t uid = found->second.uid;
    const std::string appName = found->second.appName;
    Entry& entry = known_[child];  // may move the parent's
    entry.uid = uid;
    if (!reportsStartsOf(uid)) {
        entry.passedOver = true;
        return ForkParent::others;
    }
    entry.appName = appName;
    entry.awaitingSince = now;
    return ForkParent::followed;
}

KnownProcesses::Listing KnownProcesses::compareWithListing(const std::vector<std::int64_t>& listed) {
    Listing listing;
    const std::unordered_set<std::int64_t> present(listed.begin(), listed.end());
    for (const std::int64_t pid : listed) {
        if (!known_.contains(pid)) listing.unknown.push_back(pid);
    }
    std::erase_if(known_, [&](const auto& item) {
        if (present.contains(item.first)) return false;
        if (item.second.reported) listing.stopped.push_back(item.first);
        return true;
    });
    return listing;
}

}  // namespace norvale::daemon
