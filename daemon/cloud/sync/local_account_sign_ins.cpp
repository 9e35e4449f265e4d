#include "cloud/sync/local_account_sign_ins.hpp"

namespace norvale::daemon {

LocalAccountSignIns::LocalAccountSignIns(const std::filesystem::path& lastLoginFile,
                                         const std::filesystem::path& loginRecordsFile)
    : lastLogin_(lastLoginFile), loggedInNames_(platform::signedInNames(loginRecordsFile)) {}

bool LocalAccountSignIns::hasSignedIn(std::uint32_t uid, const std::string& name) const {
    if (!name.empty() && loggedInNames_.contains(name)) return true;
    return lastLogin_.hasLoginTime(uid);
}

}  // namespace norvale::daemon
