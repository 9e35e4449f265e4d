#pragma once
// Containment through cgroup v2. The daemon's endings live in a folder of its own below its own
// cgroup (under systemd its unit delegates it that subtree), one child cgroup per ending; a process
// forked in a cgroup is born in it, so nothing forked there escapes, not even through
// clone(CLONE_PARENT). Freezing (cgroup.freeze), listing (cgroup.procs) and killing (cgroup.kill)
// are the kernel's own, and no controller needs to be enabled for them.
//
// Each cell is named after the process that made it (its id and start, so that a reused id names
// another run), a number of that process, and the subject of its ending:
// "<pid>-<start ticks>-<n>-uid<subject>". Several daemons or test programs can share one folder:
// the cells of runs that have gone are handed to whoever takes them (takeLeftOvers), who knows by
// the name whose processes they hold; nothing in them is signalled before.
//
// Where the pids controller is offered to the daemon's cgroup on this hierarchy, the cells' tasks
// can be bounded: the daemon's own process moves into a leaf beside the folder of endings (a cgroup
// v2 folder that hands controllers to its children can hold no process itself), and the controller
// is handed down to the folder of endings, so that every cell has its own "pids.max". Where it is
// not (the controller on a v1 hierarchy, or other processes sharing the daemon's cgroup), nothing
// moves and the cells work unbounded.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/platform/process_containment.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

// Where the cgroup v2 hierarchy is mounted: /sys/fs/cgroup when it is cgroup2 (by its file system's
// magic), else /sys/fs/cgroup/unified on a hybrid layout; none when neither is.
std::optional<std::filesystem::path> findCgroup2Hierarchy();

// The cgroup v2 path in a /proc/<pid>/cgroup text: the path of its "0::" line; none when it has no
// such line or the path is not absolute.
std::optional<std::string> unifiedCgroupOf(std::string_view procCgroupText);

// The subject a cell's name carries (its last part, "uid<digits>"); none when it carries none.
std::optional<std::uint32_t> cellSubjectOf(std::string_view cellName);

// The name of the leaf the daemon's own process moves into, beside the folder of endings.
inline constexpr std::string_view daemonLeafName = "norvale-daemon";

// Hands the pids controller down from the cgroup `base` (open as a folder) to the folder of
// endings below it (`endings`), so that each cell made there has a "pids.max". Unless `base` is the
// top of the hierarchy, the process `self` first moves into the leaf `daemonLeafName` below `base`,
// and back again when `base` refuses the controller (another process still lives in it). False,
// with nothing changed, when `base` is not offered the controller; "bound_failed" when a step failed.
std::expected<bool, ContainmentError> enableCellTaskBounds(int base, int endings, std::int32_t self, bool baseIsTop);

// Sets the "pids.max" of the cgroup `cell` (open as a folder) to its "pids.current" plus `margin`.
// False when the cell has no pids controller; "bound_failed" when it cannot be read or written.
std::expected<bool, ContainmentError> boundCellTasks(int cell, std::uint32_t margin);

class CgroupContainment final : public ProcessContainment {
public:
    static constexpr std::string_view defaultFolderName = "norvale-endings";

    // Opens (making it when missing) the folder `folderName` below the calling process's own cgroup
    // in `hierarchy` (below the cgroup around it when that is the daemon's leaf), and makes the
    // cells' tasks boundable where the machine allows.
    static std::expected<std::unique_ptr<CgroupContainment>, ContainmentError> open(
        const std::filesystem::path& hierarchy, std::string_view folderName = defaultFolderName);
    // The same in the hierarchy findCgroup2Hierarchy() finds; "no_cgroup2" when there is none.
    static std::expected<std::unique_ptr<CgroupContainment>, ContainmentError> open();

    CgroupContainment(const CgroupContainment&) = delete;
    CgroupContainment& operator=(const CgroupContainment&) = delete;

    std::expected<std::unique_ptr<ContainmentCell>, ContainmentError> newCell(std::uint32_t subjectUid) override;
    // The cells of runs that have gone, with the subject their names carry.
    std::vector<LeftOverCell> takeLeftOvers() override;

    // The folder of endings, as a path below the hierarchy's mount.
    const std::filesystem::path& folder() const { return folder_; }
    // Whether the cells' tasks can be bounded, or why not.
    const std::expected<void, ContainmentError>& taskBounds() const { return taskBounds_; }

private:
    CgroupContainment(std::filesystem::path hierarchy, std::filesystem::path folder, UniqueFd folderFd,
                      std::string runName, std::expected<void, ContainmentError> taskBounds);

    const std::filesystem::path hierarchy_;
    const std::filesystem::path folder_;
    const UniqueFd folderFd_;
    const std::string runName_;  // "<pid>-<start ticks>" of the process that opened it
    const std::expected<void, ContainmentError> taskBounds_;
};

}  // namespace norvale::platform
