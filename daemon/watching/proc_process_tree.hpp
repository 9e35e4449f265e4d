#pragma once
// The process tree over the proc file system.
//
// Identity: the account the process belongs to (platform::ProcessAccounts: its effective uid, or the
// person whose subordinate ids or user namespace it runs under) and the start (field 22 of stat,
// in clock ticks after boot, plus the kernel's boot time in whole seconds). That boot time reads the same in every reader, so
// identities can be compared across readers and restarts. A zombie has no identity: it has ended.
// Children: the kernel's per-thread children lists where it keeps them; elsewhere the parent id of
// every process, read once per walk of descendants() and once per children() call. Owner: that
// account, from one look at the process's folder when it runs under a person's uid. File: the one
// its exe link leads to.

#include <filesystem>
#include <memory>
#include <mutex>

#include "watching/process_tree_reader.hpp"
#include "norvale/platform/proc_children.hpp"
#include "norvale/platform/proc_process_table.hpp"
#include "norvale/platform/process_accounts.hpp"

namespace norvale::daemon {

class ProcProcessTree final : public ProcessTreeReader {
public:
    // `accounts` says whose each process is; none: the machine's, over `procRoot`.
    explicit ProcProcessTree(std::filesystem::path procRoot = "/proc",
                             std::shared_ptr<const platform::ProcessAccounts> accounts = nullptr);

    std::vector<std::int32_t> children(std::int32_t processId) const override;
    std::optional<ProcessIdentity> identity(std::int32_t processId) const override;
    std::expected<std::optional<ProcessIdentity>, std::error_code> readIdentity(std::int32_t processId) const override;
    std::vector<std::int32_t> processIds() const override;
    std::optional<std::uint32_t> owner(std::int32_t processId) const override;
    std::optional<platform::FileIdentity> executableFile(std::int32_t processId) const override;

protected:
    ChildrenLister childrenForWalk() const override;

private:
    std::uint64_t bootSeconds() const;

    platform::ProcProcessTable table_;
    platform::ProcChildren children_;
    // Whether the kernel keeps children lists: a property of the kernel, looked at once.
    const bool kernelListsChildren_;
    std::shared_ptr<const platform::ProcessAccounts> accounts_;
    mutable std::once_flag bootTimeRead_;
    mutable std::uint64_t bootSeconds_ = 0;
};

}  // namespace norvale::daemon
