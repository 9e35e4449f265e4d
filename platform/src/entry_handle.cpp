#include "norvale/platform/entry_handle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace norvale::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

}  // namespace

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::expected<EntryHandle, std::error_code> EntryHandle::open(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(lastError());
    return EntryHandle(std::move(fd));
}

std::expected<struct stat, std::error_code> EntryHandle::status() const {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return std::unexpected(lastError());
    return info;
}

std::expected<void, std::error_code> EntryHandle::refuseLink() const {
    const auto info = status();
    if (!info) return std::unexpected(info.error());
    if (S_ISLNK(info->st_mode)) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    return {};
}

std::expected<void, std::error_code> EntryHandle::changeMode(mode_t mode) const {
    if (auto checked = refuseLink(); !checked) return checked;
    // fchmod refuses O_PATH descriptors; the descriptor's own entry in /proc names exactly the inode
    // it holds, so this changes that inode whatever its name points to now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::chmod(self.c_str(), mode) != 0) return std::unexpected(lastError());
    return {};
}

std::expected<void, std::error_code> EntryHandle::changeOwner(uid_t owner, gid_t group) const {
    if (auto checked = refuseLink(); !checked) return checked;
    if (::fchownat(fd_.get(), "", owner, group, AT_EMPTY_PATH) != 0) return std::unexpected(lastError());
    return {};
}

}  // namespace norvale::platform
