#pragma once
// Who an account is to the file system's permission checks: its uid and every group it holds.

#include <sys/types.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <system_error>
#include <vector>

namespace norvale::platform {

struct UserCredentials {
    uid_t uid = 0;
    std::vector<gid_t> groups{};  // sorted, each once

    bool holds(gid_t group) const { return std::ranges::find(groups, group) != groups.end(); }

    bool operator==(const UserCredentials&) const = default;
};

// The credentials of the account with `uid`: its primary group from the user database and every
// group of the group database that lists it. A running process of the account may have dropped
// some of these, yet it can start others that hold them all (a new log-in, a setuid helper), so
// the account's groups are the ones that say what it can reach. None when no account has that uid;
// an error when the databases cannot be read (an answer that may change when asked again).
using AccountCredentialsLookup = std::expected<std::optional<UserCredentials>, std::error_code>;
AccountCredentialsLookup accountCredentials(uid_t uid);

// The same question behind an interface, for those that read credentials often (tests use fakes).
class AccountCredentialsReader {
public:
    virtual ~AccountCredentialsReader() = default;
    // As accountCredentials().
    virtual AccountCredentialsLookup credentials(uid_t uid) const = 0;
};

// accountCredentials(): the user and group databases, read anew at every call.
class DatabaseAccountCredentialsReader final : public AccountCredentialsReader {
public:
    AccountCredentialsLookup credentials(uid_t uid) const override;
};

}  // namespace norvale::platform
