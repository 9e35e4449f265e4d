// The tree of an ending as /proc and the fork follower show it: capturing its processes and killing
// them one by one through their holds (the ending waits between its steps for the ends of those it
// killed, and takes up what they forked). Without a cell, this is how an ending reaches what the
// target started.
#include "monitoring/posix_process_enforcer.hpp"

#include <csignal>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace norvale::daemon {

PosixProcessEnforcer::TreeCapture PosixProcessEnforcer::capture(const std::vector<std::int32_t>& roots,
                                                                std::uint32_t subjectUid,
                                                                const std::vector<std::int32_t>& known) {
    const std::set<std::int32_t> skipped(known.begin(), known.end());
    TreeCapture result;
    for (const std::int32_t pid : tree_.descendants(roots, descendantLimit)) {
        if (!skipped.contains(pid)) captureOne(result, pid, subjectUid);
    }
    return result;
}

void PosixProcessEnforcer::captureOne(TreeCapture& tree, std::int32_t pid, std::uint32_t subjectUid,
                                      std::string_view role) {
    if (!signallable(pid)) {
        logger_.error(std::string(role) + " " + std::to_string(pid) + " of the terminated tree is never signalled");
        tree.refused.insert(pid);
        return;
    }
    HeldProcess handle = signaller_.hold(pid);
    if (!handle && platform::isNoSuchProcess(handle.error())) return;  // it has gone
    if (!handle && platform::isShortOfResources(handle.error())) noteShortage(handle.error());
    const auto read = tree_.readIdentity(pid);
    if (!read) {
        // Not gone, only unread: left out of the capture, so that the next look at the tree (before
        // the kill) takes it again.
        noteShortage(read.error());
        return;
    }
    const auto& identity = *read;
    if (!identity) return;
    if (identity->uid == subjectUid) {
        tree.captured.push_back(CapturedProcess{pid, *identity, std::move(handle)});
    } else {
        logger_.error(std::string(role) + " " + std::to_string(pid) + " of the terminated tree is owned by uid " +
                      std::to_string(identity->uid) + ", expected " + std::to_string(subjectUid) + ": not signalled");
        tree.refused.insert(pid);
    }
}

void PosixProcessEnforcer::extendWithLateDescendants(TreeCapture& tree, std::optional<std::int32_t> target,
                                                     std::uint32_t subjectUid, bool targetSettled) {
    std::vector<std::int32_t> roots;
    std::vector<std::int32_t> known;
    if (target) {
        if (!targetSettled) roots.push_back(*target);
        known.push_back(*target);
    }
    for (const auto& process : tree.captured) {
        known.push_back(process.pid);
        if (tree_.identity(process.pid) == process.identity) roots.push_back(process.pid);
    }
    known.insert(known.end(), tree.refused.begin(), tree.refused.end());
    if (roots.empty()) return;

    TreeCapture late = capture(roots, subjectUid, known);
    std::move(tree.captured.begin(), tree.captured.end(), std::back_inserter(late.captured));
    tree.captured = std::move(late.captured);
    tree.refused.merge(late.refused);
}

void PosixProcessEnforcer::absorbForks(TreeCapture& tree, ForkFollower::Following& following,
                                       std::uint32_t subjectUid) {
    std::set<std::int32_t> known(tree.refused.begin(), tree.refused.end());
    for (const auto& process : tree.captured) known.insert(process.pid);
    for (const std::int32_t pid : following.takeForked()) {
        if (!known.contains(pid)) captureOne(tree, pid, subjectUid);
    }
}

void PosixProcessEnforcer::reap(TreeCapture& tree, ReapOutcome& outcome) {
    for (auto& process : tree.captured) {
        if (process.signalled) continue;
        // One that could not be held when captured (out of descriptors) is held now, before its
        // identity is read, so that the reading is of the held process or of none.
        if (!process.handle && !platform::isNoSuchProcess(process.handle.error())) {
            process.handle = signaller_.hold(process.pid);
        }
        const auto read = tree_.readIdentity(process.pid);
        if (!read) {
            // Whose it is now cannot be told: it is not signalled, and not taken for gone either.
            noteShortage(read.error());
            const std::string entry = std::string("pid ") + std::to_string(process.pid) + ": " + read.error().message();
            outcome.error = outcome.error ? *outcome.error + "; " + entry : entry;
            continue;
        }
        const auto& current = *read;
        if (!current) continue;
        if (*current != process.identity) {
            logger_.error(std::string("descendant pid ") + std::to_string(process.pid) +
                          " was recycled to another process during the grace: not signalled");
            tree.refused.insert(process.pid);
            continue;
        }
        const std::error_code error =
            process.handle ? signaller_.signal(*process.handle, SIGKILL) : process.handle.error();
        process.signalled = true;
        if (!error) {
            ++outcome.reaped;
            outcome.ended.push_back(process.pid);
        } else if (!platform::isNoSuchProcess(error)) {
            const std::string entry = std::string("pid ") + std::to_string(process.pid) + ": " + error.message();
            outcome.error = outcome.error ? *outcome.error + "; " + entry : entry;
        }
    }
    outcome.refused = static_cast<std::int64_t>(tree.refused.size());
}

}  // namespace norvale::daemon
