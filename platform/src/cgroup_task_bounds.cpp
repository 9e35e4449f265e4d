// Bounding the tasks of the cells of endings with the pids controller of cgroup v2: handed down from
// the daemon's cgroup to the folder of endings, so that each cell gets a "pids.max" of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "cgroup_files.hpp"
#include "decimal_number.hpp"
#include "norvale/platform/cgroup_containment.hpp"
#include "norvale/platform/unique_fd.hpp"
#include "small_file_at.hpp"

namespace norvale::platform {

namespace {

constexpr std::size_t maxControlBytes = 4096;

ContainmentError boundError(const std::string& what, int error) {
    return ContainmentError{"bound_failed", what + ": " + std::strerror(error)};
}

// Whether a space-separated list of controllers ("cpu memory pids\n") names `controller`.
bool namesController(std::string_view list, std::string_view controller) {
    while (!list.empty()) {
        const std::size_t start = list.find_first_not_of(" \n");
        if (start == std::string_view::npos) return false;
        list.remove_prefix(start);
        const std::size_t end = std::min(list.find_first_of(" \n"), list.size());
        if (list.substr(0, end) == controller) return true;
        list.remove_prefix(end);
    }
    return false;
}

}  // namespace

std::expected<bool, ContainmentError> enableCellTaskBounds(int base, int endings, std::int32_t self, bool baseIsTop) {
    const SmallFileText offered = readSmallFileAt(base, "cgroup.controllers", maxControlBytes);
    if (!offered.text) return std::unexpected(boundError("reading cgroup.controllers", offered.openError ? offered.openError : EIO));
    if (!namesController(*offered.text, "pids")) return false;

    const std::string id = std::to_string(self);
    const std::string leaf(daemonLeafName);
    // A cgroup that hands a controller down can hold no process (but the top of the hierarchy):
    // the daemon goes into a leaf of its own first.
    if (!baseIsTop) {
        if (::mkdirat(base, leaf.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(boundError("making " + leaf, errno));
        const UniqueFd leafFd(::openat(base, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!leafFd) return std::unexpected(boundError("opening " + leaf, errno));
        if (const int error = cgroup_files::writeControl(leafFd.get(), "cgroup.procs", id)) {
            return std::unexpected(boundError("moving the daemon into " + leaf, error));
        }
    }
    if (const int error = cgroup_files::writeControl(base, "cgroup.subtree_control", "+pids")) {
        // Most likely another process shares the daemon's cgroup: the daemon goes back beside it.
        if (!baseIsTop) {
            (void)cgroup_files::writeControl(base, "cgroup.procs", id);
            (void)::unlinkat(base, leaf.c_str(), AT_REMOVEDIR);
        }
        return std::unexpected(boundError("handing the pids controller to the daemon's cgroup's children", error));
    }
    if (const int error = cgroup_files::writeControl(endings, "cgroup.subtree_control", "+pids")) {
        return std::unexpected(boundError("handing the pids controller to the cells", error));
    }
    return true;
}

std::expected<bool, ContainmentError> boundCellTasks(int cell, std::uint32_t margin) {
    const SmallFileText current = readSmallFileAt(cell, "pids.current", maxControlBytes);
    if (!current.text) {
        if (current.openError == ENOENT) return false;
        return std::unexpected(boundError("reading pids.current", current.openError ? current.openError : EIO));
    }
    std::string_view text = *current.text;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const auto tasks = parseNumber<std::uint64_t>(text);
    if (!tasks) return std::unexpected(ContainmentError{"bound_failed", "pids.current holds no number"});
    if (const int error = cgroup_files::writeControl(cell, "pids.max", std::to_string(*tasks + margin))) {
        return std::unexpected(boundError("writing pids.max", error));
    }
    return true;
}

}  // namespace norvale::platform
