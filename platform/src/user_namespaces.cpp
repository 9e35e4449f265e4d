#include "norvale/platform/user_namespaces.hpp"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace norvale::platform {

namespace {

std::optional<FileIdentity> identityOfOpen(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// The inode a namespace link's text names ("user:[4026531837]"); none for any other text.
std::optional<ino_t> inodeNamed(std::string_view text) {
    constexpr std::string_view prefix = "user:[";
    if (!text.starts_with(prefix) || !text.ends_with(']')) return std::nullopt;
    const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    ino_t inode = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return inode;
}

}  // namespace

ProcUserNamespaces::ProcUserNamespaces(std::filesystem::path procRoot) : root_(std::move(procRoot)) {
    // This process never moves to another user namespace: read once.
    const std::string ownPath = root_.native() + "/self/ns/user";
    if (struct stat info {}; ::stat(ownPath.c_str(), &info) == 0) ours_ = FileIdentity{info.st_dev, info.st_ino};
}

std::optional<UserNamespaces::Namespace> ProcUserNamespaces::ofProcess(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    const std::string path = root_.native() + "/" + std::to_string(pid) + "/ns/user";
    // Most processes run in ours: the link's text names the namespace by its inode ("user:[N]")
    // without the kernel making a file of it, as a stat would.
    if (std::array<char, 64> text{}; ours_) {
        const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
        if (length > 0 && inodeNamed(std::string_view(text.data(), static_cast<std::size_t>(length))) == ours_->inode) {
            return Namespace{*ours_, UniqueFd()};
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    const FileIdentity identity{info.st_dev, info.st_ino};
    if (identity == ours_) return Namespace{identity, UniqueFd()};
    UniqueFd handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!handle) return std::nullopt;
    // Read again through the handle: the process may have moved, or its id been reused, since.
    const auto held = identityOfOpen(handle.get());
    if (!held) return std::nullopt;
    return Namespace{*held, std::move(handle)};
}

std::optional<UserNamespaces::Namespace> ProcUserNamespaces::parentOf(const Namespace& child) const {
    if (!child.handle) return std::nullopt;
    UniqueFd parent(::ioctl(child.handle.get(), NS_GET_PARENT));
    if (!parent) return std::nullopt;
    const auto identity = identityOfOpen(parent.get());
    if (!identity) return std::nullopt;
    return Namespace{*identity, std::move(parent)};
}

std::optional<std::uint32_t> ProcUserNamespaces::ownerOf(const Namespace& made) const {
    if (!made.handle) return std::nullopt;
    uid_t owner = 0;
    if (::ioctl(made.handle.get(), NS_GET_OWNER_UID, &owner) != 0) return std::nullopt;
    return owner;
}

}  // namespace norvale::platform
