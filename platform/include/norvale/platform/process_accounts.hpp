#pragma once
// The account a process belongs to. A process runs under its effective uid; but a person may make
// a user namespace and run programs in it under the subordinate ids that /etc/subuid gives them
// (mapped there by newuidmap), or under any id of a namespace they made. Those processes are that
// person's all the same: their limits, their guard and their ownership checks hold for them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "norvale/platform/subordinate_ids.hpp"
#include "norvale/platform/user_namespaces.hpp"

namespace norvale::platform {

class ProcessAccounts {
public:
    struct Settings {
        std::uint32_t firstPersonUid = 1000;  // UID_MIN
        std::uint32_t lastPersonUid = 60000;  // UID_MAX
        std::filesystem::path subordinateUids = "/etc/subuid";
    };
    // The uid of the account with a name; none when there is no such account.
    using UidOfName = std::function<std::optional<std::uint32_t>(const std::string& name)>;

    // The machine's: UID_MIN and UID_MAX of /etc/login.defs, /etc/subuid, the user database and the
    // kernel's user namespaces under `procRoot`.
    explicit ProcessAccounts(std::filesystem::path procRoot = "/proc");
    ProcessAccounts(Settings settings, std::unique_ptr<const UserNamespaces> namespaces, UidOfName uidOfName);

    // The account of the process `pid` that runs under `effectiveUid`: that uid when it is a
    // person's; else the person whose subordinate range (by the file as it is now) holds it; else,
    // when the process runs in a user namespace below ours, whoever made the first namespace below
    // ours, when that is a person; else `effectiveUid`. A person's uid is answered at once; only
    // other uids cost looks at the file and the namespaces. Safe for concurrent use.
    std::uint32_t accountOf(std::int32_t pid, std::uint32_t effectiveUid) const;

    bool isPerson(std::uint32_t uid) const { return uid >= settings_.firstPersonUid && uid <= settings_.lastPersonUid; }

private:
    std::optional<std::uint32_t> subordinateOwner(std::uint32_t uid) const;
    std::optional<std::uint32_t> namespaceMaker(std::int32_t pid) const;
    std::shared_ptr<const std::vector<SubordinateRange>> currentRanges() const;

    const Settings settings_;
    const std::unique_ptr<const UserNamespaces> namespaces_;
    const UidOfName uidOfName_;
    mutable std::mutex mutex_;
    mutable struct stat rangesFile_ {};  // the file as read; st_ino 0 when it was missing
    mutable std::shared_ptr<const std::vector<SubordinateRange>> ranges_;
};

// The uid of the account named `name` in the user database; none when there is none.
std::optional<std::uint32_t> uidOfAccountName(const std::string& name);

}  // namespace norvale::platform
