#pragma once
// The system's own records of sign-ins: the last-login file, which holds one fixed-size record per
// uid with the time of that account's last login, and the login records (utmp format), whose
// user-process entries name the accounts that signed in. A missing or unreadable file holds none.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

class LastLoginFile {
public:
    // Opens the file read-only, once; nothing is read yet.
    explicit LastLoginFile(const std::filesystem::path& path);

    // Whether the record of `uid` holds a login time. Past the end of the (sparse) file an account
    // has no record.
    bool hasLoginTime(std::uint32_t uid) const;

private:
    UniqueFd file_;
};

// The account names of every user-process entry of the login records at `path`.
std::set<std::string> signedInNames(const std::filesystem::path& path);

}  // namespace norvale::platform
