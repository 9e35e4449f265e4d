#pragma once
// The process tree over the proc file system.
//
// Identity: the effective uid and the start (field 22 of stat, in clock ticks after boot, plus the
// kernel's boot time in whole seconds). That boot time reads the same in every reader, so
// identities can be compared across readers and restarts. A zombie has no identity: it has ended.
// Children: the kernel's per-thread children lists where it keeps them; elsewhere the parent id of
// every process, read once per walk of descendants() and once per children() call. Owner: one look
// at the process's folder. File: the one its exe link leads to.

#include <filesystem>
#include <mutex>

#include "watching/process_tree_reader.hpp"
#include "norvale/platform/proc_children.hpp"
#include "norvale/platform/proc_process_table.hpp"

namespace norvale::daemon {

class ProcProcessTree final : public ProcessTreeReader {
public:
    explicit ProcProcessTree(std::filesystem::path procRoot = "/proc");

    std::vector<std::int32_t> children(std::int32_t processId) const override;
    std::optional<ProcessIdentity> identity(std::int32_t processId) const override;
    std::vector<std::int32_t> processIds() const override;
    std::optional<std::uint32_t> owner(std::int32_t processId) const override;
    std::optional<platform::FileIdentity> executableFile(std::int32_t processId) const override;

protected:
    ChildrenLister childrenForWalk() const override;

private:
    std::uint64_t bootSeconds() const;

    platform::ProcProcessTable table_;
    platform::ProcChildren children_;
    mutable std::once_flag bootTimeRead_;
    mutable std::uint64_t bootSeconds_ = 0;
};

}  // namespace norvale::daemon
