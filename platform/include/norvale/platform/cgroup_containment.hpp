#pragma once
// Containment through cgroup v2. The daemon's endings live in a folder of its own below its own
// cgroup (under systemd its unit delegates it that subtree), one child cgroup per ending; a process
// forked in a cgroup is born in it, so nothing forked there escapes, not even through
// clone(CLONE_PARENT). Freezing (cgroup.freeze), listing (cgroup.procs) and killing (cgroup.kill)
// are the kernel's own, and no controller needs to be enabled for them.
//
// Each cell is named after the process that made it (its id and start, so that a reused id names
// another run) and a number of that process, so that several daemons or test programs can share one
// folder: opening it removes only the cells of runs that have gone, killing what is left in them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/platform/process_containment.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

// Where the cgroup v2 hierarchy is mounted: /sys/fs/cgroup when it is cgroup2 (by its file system's
// magic), else /sys/fs/cgroup/unified on a hybrid layout; none when neither is.
std::optional<std::filesystem::path> findCgroup2Hierarchy();

// The cgroup v2 path in a /proc/<pid>/cgroup text: the path of its "0::" line; none when it has no
// such line or the path is not absolute.
std::optional<std::string> unifiedCgroupOf(std::string_view procCgroupText);

class CgroupContainment final : public ProcessContainment {
public:
    static constexpr std::string_view defaultFolderName = "norvale-endings";

    // Opens (making it when missing) the folder `folderName` below the calling process's own cgroup
    // in `hierarchy`, and removes the cells left there by runs that have gone.
    static std::expected<std::unique_ptr<CgroupContainment>, ContainmentError> open(
        const std::filesystem::path& hierarchy, std::string_view folderName = defaultFolderName);
    // The same in the hierarchy findCgroup2Hierarchy() finds; "no_cgroup2" when there is none.
    static std::expected<std::unique_ptr<CgroupContainment>, ContainmentError> open();

    CgroupContainment(const CgroupContainment&) = delete;
    CgroupContainment& operator=(const CgroupContainment&) = delete;

    std::expected<std::unique_ptr<ContainmentCell>, ContainmentError> newCell() override;

    // The folder of endings, as a path below the hierarchy's mount.
    const std::filesystem::path& folder() const { return folder_; }

private:
    CgroupContainment(std::filesystem::path hierarchy, std::filesystem::path folder, UniqueFd folderFd,
                      std::string runName);

    const std::filesystem::path hierarchy_;
    const std::filesystem::path folder_;
    const UniqueFd folderFd_;
    const std::string runName_;  // "<pid>-<start ticks>" of the process that opened it
};

}  // namespace norvale::platform
