#pragma once
// One cell of cgroup containment: a child cgroup of the folder of endings, removed when the cell
// goes; for the platform's cgroup containment only.

#include <filesystem>
#include <optional>
#include <string>

#include "norvale/platform/process_containment.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

class CgroupCell final : public ContainmentCell {
public:
    // The cell `name` below the folder of endings `parent`; `hierarchy` is the mount the paths that
    // /proc gives for cgroups start from. `home` is where what it lets go of goes (a path as /proc
    // gives it); none: where its first process came from. It holds no descriptor between its
    // operations: an ending waits out its grace at no cost of the daemon's descriptors.
    CgroupCell(std::filesystem::path hierarchy, std::filesystem::path parent, std::string name,
               std::optional<std::string> home = std::nullopt);
    ~CgroupCell() override;

    CgroupCell(const CgroupCell&) = delete;
    CgroupCell& operator=(const CgroupCell&) = delete;

    std::expected<void, ContainmentError> add(const ProcessHandle& process) override;
    std::expected<void, ContainmentError> freeze() override;
    std::expected<void, ContainmentError> thaw() override;
    std::expected<CellState, ContainmentError> state() const override;
    std::expected<std::vector<std::int32_t>, ContainmentError> members() const override;
    std::expected<void, ContainmentError> release(const ProcessHandle& process) override;
    std::expected<void, ContainmentError> killAll() override;
    std::expected<bool, ContainmentError> boundTasks(std::uint32_t margin) override;

private:
    // The cell's folder, opened now; an invalid descriptor (errno set) when it cannot be.
    UniqueFd openFolder() const;
    // Writes `processId` to the cgroup.procs of the cgroup at `path` (as /proc names it); 0 or the error.
    int moveToCgroup(const std::string& path, std::int32_t processId) const;

    const std::filesystem::path hierarchy_;
    const std::filesystem::path parent_;
    const std::string name_;
    // Where the first process came from: what the cell lets go of goes back there.
    std::optional<std::string> home_;
};

}  // namespace norvale::platform
