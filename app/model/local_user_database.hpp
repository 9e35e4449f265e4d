#pragma once
// The machine's local accounts and administrators, read from the account files themselves
// (passwd, group and the numbering rules of login.defs), so tests can hand in files of their own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::app {

struct LocalUserDatabaseFiles {
    std::filesystem::path passwd = "/etc/passwd";
    std::filesystem::path group = "/etc/group";
    std::filesystem::path loginDefs = "/etc/login.defs";

    // The three files below `root` (a fixture tree), at their usual places.
    static LocalUserDatabaseFiles under(const std::filesystem::path& root);
};

struct LocalAccount {
    std::string name;
    std::uint32_t uid = 0;

    bool operator==(const LocalAccount&) const = default;
};

// The group whose members may act as root through sudo.
inline constexpr std::string_view administratorsGroup = "sudo";

// The administrators' names: the members the group lists, in its order, then the accounts whose
// primary group it is, in the passwd file's order; each name once. Empty when the files cannot be
// read or the group does not exist.
std::vector<std::string> administratorNames(const LocalUserDatabaseFiles& files);

// The person accounts: those with a uid from UID_MIN to UID_MAX of login.defs, in the passwd
// file's order. Empty when the passwd file cannot be read; malformed lines are skipped.
std::vector<LocalAccount> personAccounts(const LocalUserDatabaseFiles& files);

}  // namespace norvale::app
