// An ending in a cell of its own: what the target, its descendants and its lineage fork once they
// are in it is born in it, so the cell's kill reaches every fork whatever parent it names.
#include "monitoring/posix_process_enforcer.hpp"

#include <csignal>
#include <string>
#include <utility>
#include <vector>

namespace norvale::daemon {

namespace {

// The tasks a cell may gain over those it holds at the gather: enough for a program to save its
// work on the polite signal, too few for a fork flood to cost the daemon its own tasks.
constexpr std::uint32_t cellTaskMargin = 16;

// Bounds the tasks of a cell at its gather: frozen, it holds all it will hold, and none of it forks
// meanwhile. An unbounded cell still holds its processes, so the ending goes on in it.
void boundTasks(platform::ContainmentCell& cell, const platform::Logger& logger) {
    if (const auto bounded = cell.boundTasks(cellTaskMargin); !bounded) {
        logger.error("the ending's cell cannot be bounded (" + bounded.error().message + "): its tasks are not bounded");
    }
}

}  // namespace

PosixProcessEnforcer::OpenedCell PosixProcessEnforcer::openCell(std::optional<std::int32_t> target,
                                                                const HeldProcess& handle, std::uint32_t subjectUid) {
    if (containment_ == nullptr) return {};
    auto cell = containment_->newCell(subjectUid);
    if (!cell) {
        logger_.error("no cell for the ending (" + cell.error().message + "): its forks are followed instead");
        return {};
    }
    // The target first: whatever it forks from now on is born in the cell.
    bool targetIn = false;
    if (target) {
        if (!handle) {
            logger_.error("pid " + std::to_string(*target) + " cannot be held for the ending's cell (" +
                          handle.error().message() + "): its forks are followed instead");
            return {};
        }
        const auto added = (*cell)->add(*handle);
        if (!added && added.error().code != "process_gone") {
            logger_.error("pid " + std::to_string(*target) + " cannot join the ending's cell (" +
                          added.error().message + "): its forks are followed instead");
            return {};
        }
        targetIn = added.has_value();
    }
    // Frozen, what is in the cell neither forks nor leaves its children to another parent while the
    // rest of the run is looked for.
    const auto frozen = (*cell)->freeze(std::chrono::steady_clock::now() + cellPatience);
    if (!frozen) {
        logger_.error("the ending's cell cannot freeze (" + frozen.error().message + "): its forks are followed instead");
        return {};
    }
    if (!*frozen) logger_.error("the ending's cell is not frozen a while after it was asked to");
    return OpenedCell{.cell = std::move(*cell), .targetFrozen = targetIn && *frozen};
}

bool PosixProcessEnforcer::gatherInto(platform::ContainmentCell& cell, TreeCapture& tree,
                                      std::optional<std::int32_t> target,
                                      const std::optional<ProcessIdentity>& targetIdentity, bool targetFrozen,
                                      ForkFollower::Following* following, std::uint32_t subjectUid) {
    // Each look adds only what forked before its parent was frozen; a few looks find the rest. A
    // target frozen before its capture has had no child since: only what joined later is looked at.
    constexpr int maxLooks = 16;
    for (int look = 0; look < maxLooks; ++look) {
        if (!contain(cell, tree)) return false;
        const std::size_t before = tree.captured.size() + tree.refused.size();
        const bool targetStays =
            target && targetIdentity && (targetFrozen || tree_.identity(*target) == targetIdentity);
        extendWithLateDescendants(tree, targetStays ? target : std::nullopt, subjectUid, targetFrozen);
        if (following) {
            absorbForks(tree, *following, subjectUid);
            std::vector<std::int32_t> found;
            for (const auto& process : tree.captured) {
                if (!process.contained) found.push_back(process.pid);
            }
            following->add(found);
        }
        if (tree.captured.size() + tree.refused.size() == before) {
            boundTasks(cell, logger_);
            return true;
        }
    }
    if (!contain(cell, tree)) return false;
    boundTasks(cell, logger_);
    return true;
}

bool PosixProcessEnforcer::contain(platform::ContainmentCell& cell, TreeCapture& tree) {
    for (auto& process : tree.captured) {
        if (process.contained) continue;
        // One that could not be held when captured (out of descriptors) is held now, and read again:
        // the move must reach the captured process or none.
        if (!process.handle && !platform::isNoSuchProcess(process.handle.error())) {
            process.handle = signaller_.hold(process.pid);
            if (process.handle && tree_.identity(process.pid) != process.identity) {
                process.handle = std::unexpected(std::make_error_code(std::errc::no_such_process));
            }
        }
        process.contained = true;
        if (!process.handle) {
            if (platform::isNoSuchProcess(process.handle.error())) continue;  // it has gone
            logger_.error("pid " + std::to_string(process.pid) + " cannot be held for the ending's cell (" +
                          process.handle.error().message() + "): its forks are followed instead");
            return false;
        }
        const auto added = cell.add(*process.handle);
        if (added || added.error().code == "process_gone") continue;
        logger_.error("pid " + std::to_string(process.pid) + " cannot join the ending's cell (" +
                      added.error().message + "): its forks are followed instead");
        return false;
    }
    return true;
}

std::error_code PosixProcessEnforcer::endInCell(platform::ContainmentCell& cell, TreeCapture& tree, std::int32_t target,
                                                const std::function<std::error_code()>& killTarget, bool forcedKill,
                                                std::uint32_t subjectUid, ReapOutcome& outcome) {
    // Frozen, the cell's processes can neither fork nor change their owner while they are checked.
    if (const auto frozen = cell.freeze(std::chrono::steady_clock::now() + cellPatience); !frozen) {
        logger_.error("the ending's cell cannot freeze: " + frozen.error().message);
    } else if (!*frozen) {
        logger_.error("the ending's cell is not frozen a while after it was asked to");
    }
    const auto members = cell.members();
    if (!members) {
        // Without the list nothing in the cell can be checked: only the processes captured are ended.
        logger_.error("the ending's cell cannot be listed (" + members.error().message + "): the captured are killed alone");
        const std::error_code killError = forcedKill ? killTarget() : std::error_code{};
        reap(tree, outcome);
        return killError;
    }
    std::vector<std::pair<std::int32_t, HeldProcess>> toEnd;
    bool othersLeft = false;  // a process not to be signalled that could not be let go of
    for (const std::int32_t pid : *members) {
        // Held first: a reading and a move then reach the held process or nothing.
        HeldProcess handle = signaller_.hold(pid);
        if (!handle && platform::isNoSuchProcess(handle.error())) continue;
        const auto identity = tree_.identity(pid);
        if (!identity) continue;
        if (identity->uid == subjectUid && signallable(pid)) {
            if (!(forcedKill && pid == target)) toEnd.emplace_back(pid, std::move(handle));
            continue;
        }
        logger_.error("process " + std::to_string(pid) + " in the ending's cell is owned by uid " +
                      std::to_string(identity->uid) + ", expected " + std::to_string(subjectUid) +
                      ": let go of, not signalled");
        tree.refused.insert(pid);
        const auto released = handle ? cell.release(*handle) : std::unexpected(platform::ContainmentError{
                                                                   "not_held", handle.error().message()});
        if (!released && released.error().code != "process_gone") {
            logger_.error("process " + std::to_string(pid) + " cannot leave the ending's cell: " +
                          released.error().message);
            othersLeft = true;
        }
    }

    const std::error_code killError = forcedKill ? killTarget() : std::error_code{};
    bool wholeCell = !othersLeft;
    if (wholeCell) {
        if (const auto killed = cell.killAll(); !killed) {
            logger_.error("the ending's cell cannot be killed whole (" + killed.error().message + "): one by one instead");
            wholeCell = false;
        }
    }
    for (auto& [pid, handle] : toEnd) {
        const std::error_code error =
            wholeCell ? std::error_code{} : (handle ? signaller_.signal(*handle, SIGKILL) : handle.error());
        if (!error) {
            ++outcome.reaped;
            outcome.ended.push_back(pid);
        } else if (!platform::isNoSuchProcess(error)) {
            const std::string entry = std::string("pid ") + std::to_string(pid) + ": " + error.message();
            outcome.error = outcome.error ? *outcome.error + "; " + entry : entry;
        }
    }
    if (wholeCell && !cell.awaitEmpty(std::chrono::steady_clock::now() + cellPatience)) {
        logger_.error("the ending's cell is not empty a while after its kill");
    }
    return killError;
}

}  // namespace norvale::daemon
