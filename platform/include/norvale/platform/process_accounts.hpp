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
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "norvale/platform/subordinate_ids.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/uptime_clock.hpp"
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
    // `clock` (null: the machine's uptime) times how long the file's state is trusted; `logger`
    // names the lines of the file that are ignored.
    ProcessAccounts(Settings settings, std::unique_ptr<const UserNamespaces> namespaces, UidOfName uidOfName,
                    std::shared_ptr<const UptimeClock> clock = nullptr, Logger logger = defaultLogger());

    // The account of the process `pid` that runs under `effectiveUid`: that uid when it is a
    // person's; else the person whose subordinate range (by the file as it was at most a second
    // ago) holds it; else, when the process runs in a user namespace below ours, whoever made the
    // first namespace below ours, when that is a person; else `effectiveUid`. A person's uid is
    // answered at once, and a system account's (root's among them) by its namespace alone, one
    // look and one comparison for a process of ours: no range holds such an id. Safe for
    // concurrent use.
    //
    // A range that holds ids below the first person uid (uid 0 among them), or person uids other
    // than its owner's own, is ignored, with one log line naming it: it would hand root's, a
    // system account's or another person's processes to its owner.
    std::uint32_t accountOf(std::int32_t pid, std::uint32_t effectiveUid) const;

    bool isPerson(std::uint32_t uid) const { return uid >= settings_.firstPersonUid && uid <= settings_.lastPersonUid; }

    // How long the file's state, once looked at, is taken to hold.
    static constexpr double fileStateSeconds = 1.0;

private:
    static Logger defaultLogger();
    std::optional<std::uint32_t> subordinateOwner(std::uint32_t uid) const;
    std::optional<std::uint32_t> namespaceMaker(std::int32_t pid) const;
    std::shared_ptr<const std::vector<SubordinateRange>> currentRanges() const;
    // Why `range` is ignored; none when it is not.
    std::optional<std::string> whyIgnored(const SubordinateRange& range) const;
    std::optional<std::uint32_t> ownerUid(const SubordinateRange& range) const;

    const Settings settings_;
    const std::unique_ptr<const UserNamespaces> namespaces_;
    const UidOfName uidOfName_;
    const std::shared_ptr<const UptimeClock> clock_;
    const Logger logger_;
    mutable std::mutex mutex_;
    mutable struct stat rangesFile_ {};  // the file as read; st_ino 0 when it was missing
    mutable double rangesLookedAt_ = 0;  // when the file's state was last looked at (the clock's seconds)
    mutable std::shared_ptr<const std::vector<SubordinateRange>> ranges_;
    mutable std::set<std::string> ignoredNamed_;  // the ignored lines logged already
};

// The uid of the account named `name` in the user database; none when there is none.
std::optional<std::uint32_t> uidOfAccountName(const std::string& name);

}  // namespace norvale::platform
