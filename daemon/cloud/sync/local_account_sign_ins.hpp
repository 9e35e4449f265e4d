#pragma once
// Whether an account has ever signed in, from the system's own records: a non-zero time in its
// record of the last-login file (one fixed-size record per uid), or a user-process entry with its
// name in the login records. A missing or unreadable file counts as no sign-in.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "norvale/platform/login_records.hpp"

namespace norvale::daemon {

class LocalAccountSignIns {
public:
    // Opens the last-login file and reads the names of the login records once.
    LocalAccountSignIns(const std::filesystem::path& lastLoginFile, const std::filesystem::path& loginRecordsFile);

    bool hasSignedIn(std::uint32_t uid, const std::string& name) const;

private:
    platform::LastLoginFile lastLogin_;
    std::set<std::string> loggedInNames_;
};

}  // namespace norvale::daemon
