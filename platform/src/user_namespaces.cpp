#include "norvale/platform/user_namespaces.hpp"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <string>

namespace norvale::platform {

namespace {

std::optional<FileIdentity> identityOfOpen(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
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
