#include "norvale/platform/process_accounts.hpp"

#include <pwd.h>

#include <array>
#include <cerrno>

#include "norvale/platform/login_defs.hpp"
#include "norvale/platform/whole_file.hpp"
#include "decimal_number.hpp"

namespace norvale::platform {

namespace {

// A subordinate id file of a machine with thousands of accounts stays far below this.
constexpr std::size_t maxSubordinateFileBytes = 4 * 1024 * 1024;
// The kernel nests user namespaces 32 deep at most.
constexpr int maxNamespaceDepth = 32;

bool sameWrite(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::optional<std::uint32_t> uidOfAccountName(const std::string& name) {
    std::array<char, 16 * 1024> buffer;
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->pw_uid;
}

ProcessAccounts::ProcessAccounts(std::filesystem::path procRoot)
    : ProcessAccounts(Settings{.firstPersonUid = firstPersonUid(), .lastPersonUid = lastPersonUid()},
                      std::make_unique<ProcUserNamespaces>(std::move(procRoot)), uidOfAccountName) {}

ProcessAccounts::ProcessAccounts(Settings settings, std::unique_ptr<const UserNamespaces> namespaces,
                                 UidOfName uidOfName)
    : settings_(std::move(settings)), namespaces_(std::move(namespaces)), uidOfName_(std::move(uidOfName)) {}

std::uint32_t ProcessAccounts::accountOf(std::int32_t pid, std::uint32_t effectiveUid) const {
    if (isPerson(effectiveUid)) return effectiveUid;
    if (const auto owner = subordinateOwner(effectiveUid)) return *owner;
    if (const auto maker = namespaceMaker(pid); maker && isPerson(*maker)) return *maker;
    return effectiveUid;
}

std::shared_ptr<const std::vector<SubordinateRange>> ProcessAccounts::currentRanges() const {
    const std::lock_guard lock(mutex_);
    // Read again when the file is another (the account tools replace it whole) or has been written.
    struct stat now {};
    if (::stat(settings_.subordinateUids.c_str(), &now) != 0) now = {};
    if (ranges_ && sameWrite(now, rangesFile_)) return ranges_;
    rangesFile_ = now;
    std::vector<SubordinateRange> ranges;
    if (now.st_ino != 0) {
        if (const auto text = readWholeFile(settings_.subordinateUids, maxSubordinateFileBytes, LinkPolicy::follow)) {
            ranges = parseSubordinateIds(*text);
        }
    }
    ranges_ = std::make_shared<const std::vector<SubordinateRange>>(std::move(ranges));
    return ranges_;
}

std::optional<std::uint32_t> ProcessAccounts::subordinateOwner(std::uint32_t uid) const {
    const auto ranges = currentRanges();
    for (const SubordinateRange& range : *ranges) {
        if (!range.holds(uid)) continue;
        // By name first, as the tools look it up; a number that names no account is a uid.
        auto owner = uidOfName_(range.owner);
        if (!owner) owner = parseNumber<std::uint32_t>(range.owner);
        if (owner && isPerson(*owner)) return owner;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ProcessAccounts::namespaceMaker(std::int32_t pid) const {
    const auto ours = namespaces_->ours();
    if (!ours) return std::nullopt;
    auto current = namespaces_->ofProcess(pid);
    if (!current || current->identity == *ours) return std::nullopt;
    for (int depth = 0; depth < maxNamespaceDepth; ++depth) {
        auto parent = namespaces_->parentOf(*current);
        if (!parent) return std::nullopt;  // not below ours
        if (parent->identity == *ours) return namespaces_->ownerOf(*current);
        current = std::move(parent);
    }
    return std::nullopt;
}

}  // namespace norvale::platform
