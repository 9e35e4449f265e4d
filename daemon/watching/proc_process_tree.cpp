#include "watching/proc_process_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <unordered_map>

#include "norvale/platform/proc_boot_time.hpp"
#include "norvale/platform/process_signaller.hpp"
#include "norvale/platform/served_file_systems.hpp"

namespace norvale::daemon {

ProcProcessTree::ProcProcessTree(std::filesystem::path procRoot,
                                 std::shared_ptr<const platform::ProcessAccounts> accounts)
    : table_(procRoot),
      children_(procRoot),
      kernelListsChildren_(children_.kernelListsChildren()),
      accounts_(std::move(accounts)) {
    if (!accounts_) accounts_ = std::make_shared<const platform::ProcessAccounts>(std::move(procRoot));
}

std::vector<std::int32_t> ProcProcessTree::children(std::int32_t processId) const {
    if (kernelListsChildren_) {
        if (auto listed = children_.listedChildren(processId)) return std::move(*listed);
    }
    auto byParent = children_.childrenByParent();
    const auto found = byParent.find(processId);
    return found == byParent.end() ? std::vector<std::int32_t>{} : std::move(found->second);
}

ProcessTreeReader::ChildrenLister ProcProcessTree::childrenForWalk() const {
    if (kernelListsChildren_) return ProcessTreeReader::childrenForWalk();
    // One reading of the whole table answers the walk.
    auto byParent = std::make_shared<const std::unordered_map<std::int32_t, std::vector<std::int32_t>>>(
        children_.childrenByParent());
    return [byParent](std::int32_t processId) {
        const auto found = byParent->find(processId);
        return found == byParent->end() ? std::vector<std::int32_t>{} : found->second;
    };
}

std::optional<ProcessIdentity> ProcProcessTree::identity(std::int32_t processId) const {
    if (processId < 1) return std::nullopt;
    const auto record = table_.read(processId);
    if (!record) return std::nullopt;
    platform::ProcessIdentity identity = platform::identityOf(*record, bootSeconds());
    identity.uid = accounts_->accountOf(processId, record->effectiveUid);
    return identity;
}

std::expected<std::optional<ProcessIdentity>, std::error_code> ProcProcessTree::readIdentity(
    std::int32_t processId) const {
    // A reading that fails for lack of descriptors, memory or tasks fails at once, with errno set by
    // the open or read that could not be done: nothing after it in the reading touches errno.
    errno = 0;
    auto found = identity(processId);
    const std::error_code error(errno, std::generic_category());
    if (!found && platform::isShortOfResources(error)) return std::unexpected(error);
    return found;
}

std::vector<std::int32_t> ProcProcessTree::processIds() const { return table_.listProcessIds(); }

std::optional<std::uint32_t> ProcProcessTree::owner(std::int32_t processId) const {
    if (processId < 1) return std::nullopt;
    const auto uid = table_.effectiveUid(processId);
    if (!uid) return std::nullopt;
    return accounts_->accountOf(processId, *uid);
}

std::optional<platform::FileIdentity> ProcProcessTree::executableFile(std::int32_t processId) const {
    if (processId < 1) return std::nullopt;
    // The link is followed to the file the process maps, in whatever mount namespace it lives, and
    // the file told from the kernel's caches: it may lie on a file system that a process serves.
    const std::filesystem::path link = table_.root() / std::to_string(processId) / "exe";
    const auto cached = platform::cachedStatusOf(AT_FDCWD, link.c_str(), true);
    if (!cached) return std::nullopt;
    return platform::FileIdentity{cached->status.st_dev, cached->status.st_ino};
}

std::uint64_t ProcProcessTree::bootSeconds() const {
    std::call_once(bootTimeRead_, [this] {
        // Without a boot time the start after boot alone still tells processes apart.
        if (const auto boot = platform::bootTimeSeconds(table_.root()); boot && *boot > 0) {
            bootSeconds_ = static_cast<std::uint64_t>(*boot);
        }
    });
    return bootSeconds_;
}

}  // namespace norvale::daemon
