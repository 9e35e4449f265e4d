#include "cloud/sync/local_account_inventory.hpp"

#include <grp.h>
#include <pwd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>

#include "cloud/sync/local_account_sign_ins.hpp"
#include "norvale/platform/login_defs.hpp"
#include "norvale/platform/user_database_lock.hpp"

namespace norvale::daemon {
namespace {

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

std::string lowerCased(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return lower;
}

void sortBySidText(std::vector<LocalAccountRecord>& accounts) {
    std::ranges::sort(accounts, {}, &LocalAccountRecord::sid);
}

}  // namespace

LocalAccountProbeSnapshot SystemLocalAccountProbe::capture() {
    LocalAccountProbeSnapshot snapshot;
    {
        std::lock_guard lock(platform::userDatabaseWalkLock());
        ::setpwent();
        while (const passwd* entry = ::getpwent()) {
            LocalAccountProbeRow row{.uid = entry->pw_uid, .name = textOf(entry->pw_name),
                                     .homeDirectory = textOf(entry->pw_dir), .shell = textOf(entry->pw_shell)};
            row.isDisabled = isDisabledShell(row.shell);
            snapshot.accounts.push_back(std::move(row));
        }
        ::endpwent();
    }
    snapshot.adminGroup = readAdminGroup();
    return snapshot;
}

AdminGroupMembership SystemLocalAccountProbe::readAdminGroup() {
    errno = 0;
    const group* found = ::getgrnam(std::string(adminGroupName).c_str());
    if (!found) {
        const int error = errno;
        if (error == 0) return AdminGroupMembership::unreadable("admin_group_not_found");
        return AdminGroupMembership::unreadable("getgrnam_errno_" + std::to_string(error));
    }
    std::set<std::string> members;
    if (found->gr_mem) {
        for (char** member = found->gr_mem; *member; ++member) members.insert(*member);
    }
    return AdminGroupMembership::read(std::move(members));
}

bool SystemLocalAccountProbe::isDisabledShell(std::string_view shell) {
    return shell == "/usr/bin/false" || shell == "/bin/false" || shell == "/sbin/nologin" ||
           shell == "/usr/sbin/nologin";
}

LocalAccountInventoryCollector::Settings LocalAccountInventoryCollector::Settings::system() {
    return Settings{.firstPersonUid = platform::firstPersonUid()};
}

LocalAccountInventoryCollector::LocalAccountInventoryCollector(std::unique_ptr<LocalAccountProbe> probe,
                                                               Settings settings)
    : probe_(std::move(probe)), settings_(std::move(settings)) {}

LocalAccountInventory LocalAccountInventoryCollector::collect() const { return build(probe_->capture()); }

bool LocalAccountInventoryCollector::isEligible(const LocalAccountProbeRow& row) const {
    if (!isEligibleUid(row.uid)) return false;
    const std::string lower = lowerCased(row.name);
    return !lower.starts_with('_') && lower != "nobody" && lower != "daemon" && lower != "root";
}

LocalAccountInventory LocalAccountInventoryCollector::build(const LocalAccountProbeSnapshot& snapshot) const {
    const LocalAccountSignIns signIns(settings_.lastLoginFile, settings_.loginRecordsFile);
    std::map<std::string, LocalAccountRecord> bySid;
    for (const auto& row : snapshot.accounts) {
        if (!isEligible(row)) continue;
        LocalAccountRecord record{
            .sid = std::to_string(row.uid),
            .samName = row.name.empty() ? std::nullopt : std::optional(row.name),
            .accountType = "local",
            .enabled = !row.isDisabled,
            .neverSignedIn = !signIns.hasSignedIn(row.uid, row.name),
            // An unreadable group has no members.
            .isAdmin = snapshot.adminGroup.members.contains(row.name),
        };
        // A later row with the same uid replaces the earlier one.
        bySid.insert_or_assign(record.sid, std::move(record));
    }

    LocalAccountInventory inventory;
    // The map's order is the sid text order.
    for (auto& [sid, record] : bySid) inventory.accounts.push_back(std::move(record));
    inventory.totalSeen = static_cast<std::int64_t>(snapshot.accounts.size());
    inventory.hash = computeHash(inventory.accounts);
    inventory.adminGroupUnreadableReason = snapshot.adminGroup.unreadableReason;
    return inventory;
}

std::string LocalAccountInventoryCollector::computeHash(const std::vector<LocalAccountRecord>& accounts) {
    auto sorted = accounts;
    sortBySidText(sorted);
    constexpr char unit = '\x1f';
    constexpr char end = '\x1e';
    std::string input;
    for (const auto& account : sorted) {
        input += account.sid;
        input += unit;
        input += account.samName.value_or("");
        input += unit;
        input += account.accountType;
        input += unit;
        input += account.enabled ? '1' : '0';
        input += unit;
        input += account.neverSignedIn ? '1' : '0';
        input += unit;
        input += account.isAdmin ? '1' : '0';
        input += end;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

}  // namespace norvale::daemon
