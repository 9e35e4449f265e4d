#pragma once
// The user namespaces processes run in, as the kernel shows them: a process's namespace through
// <proc>/<pid>/ns/user, and of a namespace, the one it was made in and who made it (ioctl_ns(2)).

#include <cstdint>
#include <filesystem>
#include <optional>

#include "norvale/platform/file_identity.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

class UserNamespaces {
public:
    // One user namespace, held while it is looked at.
    struct Namespace {
        FileIdentity identity{};  // tells namespaces apart, as long as one is held
        UniqueFd handle{};        // the kernel's reader holds it open by this; a fake needs none
    };

    virtual ~UserNamespaces() = default;

    // The namespace this reader runs in; none when it cannot be read.
    virtual std::optional<FileIdentity> ours() const = 0;
    // The namespace the process `pid` runs in; none when the process has gone or it cannot be read.
    virtual std::optional<Namespace> ofProcess(std::int32_t pid) const = 0;
    // The namespace `child` was made in; none when `child` is the initial one, or the one it was
    // made in lies outside ours (which the kernel does not show).
    virtual std::optional<Namespace> parentOf(const Namespace& child) const = 0;
    // The uid, as we see it, of the process that made `made`; none when it cannot be read.
    virtual std::optional<std::uint32_t> ownerOf(const Namespace& made) const = 0;
};

// The kernel's, under `procRoot` (whose "self" is this process).
class ProcUserNamespaces final : public UserNamespaces {
public:
    explicit ProcUserNamespaces(std::filesystem::path procRoot = "/proc");

    std::optional<FileIdentity> ours() const override { return ours_; }
    // A process in ours is told by its identity alone, without opening it.
    std::optional<Namespace> ofProcess(std::int32_t pid) const override;
    std::optional<Namespace> parentOf(const Namespace& child) const override;
    std::optional<std::uint32_t> ownerOf(const Namespace& made) const override;

private:
    std::filesystem::path root_;
    std::optional<FileIdentity> ours_;
};

}  // namespace norvale::platform
