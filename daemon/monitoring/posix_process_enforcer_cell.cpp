// An ending in a cell of its own: what the target, its descendants and its lineage fork once they
// are in it is born in it, so the cell's kill reaches every fork whatever parent it names. The end
// in the cell is CellEnd's.
#include "monitoring/posix_process_enforcer.hpp"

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
    // rest of the run is looked for. The freeze is done in the background: the ending waits for it.
    if (const auto asked = (*cell)->freeze(); !asked) {
        logger_.error("the ending's cell cannot freeze (" + asked.error().message +
                      "): its forks are followed instead");
        return {};
    }
    return OpenedCell{.cell = std::move(*cell), .targetIn = targetIn};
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

}  // namespace norvale::daemon
