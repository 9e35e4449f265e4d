#include "cloud/local_account_sign_ins.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <fstream>

namespace norvale::daemon {

LocalAccountSignIns::LocalAccountSignIns(const std::filesystem::path& lastLoginFile,
                                         const std::filesystem::path& loginRecordsFile)
    : lastLogin_(::open(lastLoginFile.c_str(), O_RDONLY | O_CLOEXEC)) {
    std::ifstream records(loginRecordsFile, std::ios::binary);
    struct utmp entry {};
    while (records.read(reinterpret_cast<char*>(&entry), sizeof entry)) {
        if (entry.ut_type != USER_PROCESS) continue;
        // The name fills its field without an ending NUL when it is as long as the field.
        const std::string name(entry.ut_user, ::strnlen(entry.ut_user, sizeof entry.ut_user));
        if (!name.empty()) loggedInNames_.insert(name);
    }
}

bool LocalAccountSignIns::hasSignedIn(std::uint32_t uid, const std::string& name) const {
    if (!name.empty() && loggedInNames_.contains(name)) return true;
    if (!lastLogin_) return false;
    struct lastlog entry {};
    const auto offset = static_cast<off_t>(uid) * static_cast<off_t>(sizeof entry);
    // Past the end of the (sparse) file the account has no record: never signed in.
    if (::pread(lastLogin_.get(), &entry, sizeof entry, offset) != static_cast<ssize_t>(sizeof entry)) return false;
    return entry.ll_time != 0;
}

}  // namespace norvale::daemon
