#include "norvale/platform/account_credentials.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace norvale::platform {

namespace {

constexpr std::size_t maxEntryBuffer = 1024 * 1024;

struct Account {
    std::string name;
    gid_t primaryGroup = 0;
};

std::expected<std::optional<Account>, std::error_code> accountOf(uid_t uid) {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16 * 1024);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < maxEntryBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
        if (found == nullptr || found->pw_name == nullptr) return std::nullopt;
        return Account{found->pw_name, found->pw_gid};
    }
}

}  // namespace

AccountCredentialsLookup accountCredentials(uid_t uid) {
    const auto found = accountOf(uid);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    const Account& account = **found;

    // getgrouplist says how many groups there are when the list it was given is too short.
    std::vector<gid_t> groups(32);
    for (int attempt = 0;; ++attempt) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(account.name.c_str(), account.primaryGroup, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            break;
        }
        if (attempt == 4) return std::unexpected(std::make_error_code(std::errc::value_too_large));
        groups.resize(std::max(static_cast<std::size_t>(count), groups.size() * 2));
    }
    std::ranges::sort(groups);
    groups.erase(std::ranges::unique(groups).begin(), groups.end());
    return UserCredentials{uid, std::move(groups)};
}

AccountCredentialsLookup DatabaseAccountCredentialsReader::credentials(uid_t uid) const {
    return accountCredentials(uid);
}

}  // namespace norvale::platform
