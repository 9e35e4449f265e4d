#include "model/local_user_database.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>
#include <string_view>

#include "norvale/platform/login_defs.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::app {
namespace {

constexpr std::size_t largestAccountFile = 16 * 1024 * 1024;

std::vector<std::string_view> splitAtColons(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto colon = line.find(':');
        fields.push_back(line.substr(0, colon));
        if (colon == std::string_view::npos) return fields;
        line.remove_prefix(colon + 1);
    }
}

std::optional<std::uint32_t> parseId(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The lines of an account file with `minimumFields` colon-separated fields or more; comments and
// NIS "+"/"-" lines are no accounts.
std::vector<std::vector<std::string_view>> records(const std::string& contents, std::size_t minimumFields) {
    std::vector<std::vector<std::string_view>> found;
    std::string_view rest = contents;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        if (line.empty() || line.front() == '#' || line.front() == '+' || line.front() == '-') continue;
        auto fields = splitAtColons(line);
        if (fields.size() >= minimumFields && !fields[0].empty()) found.push_back(std::move(fields));
    }
    return found;
}

std::optional<std::string> readAccountFile(const std::filesystem::path& path) {
    auto contents = platform::readWholeFile(path, largestAccountFile, platform::LinkPolicy::follow);
    if (!contents) return std::nullopt;
    return std::move(*contents);
}

}  // namespace

LocalUserDatabaseFiles LocalUserDatabaseFiles::under(const std::filesystem::path& root) {
    return {.passwd = root / "etc/passwd", .group = root / "etc/group", .loginDefs = root / "etc/login.defs"};
}

std::vector<std::string> administratorNames(const LocalUserDatabaseFiles& files) {
    const auto groupFile = readAccountFile(files.group);
    if (!groupFile) return {};
    std::optional<std::uint32_t> groupId;
    std::vector<std::string> names;
    const auto addOnce = [&names](std::string_view name) {
        if (!name.empty() && std::ranges::find(names, name) == names.end()) names.emplace_back(name);
    };
    for (const auto& group : records(*groupFile, 4)) {
        if (group[0] != administratorsGroup) continue;
        groupId = parseId(group[2]);
        std::string_view members = group[3];
        while (!members.empty()) {
            const auto comma = members.find(',');
            addOnce(members.substr(0, comma));
            members.remove_prefix(comma == std::string_view::npos ? members.size() : comma + 1);
        }
        break;  // the first entry of a name is the one the system uses
    }
    if (!groupId) return names;
    if (const auto passwdFile = readAccountFile(files.passwd)) {
        for (const auto& account : records(*passwdFile, 7)) {
            if (parseId(account[3]) == groupId) addOnce(account[0]);
        }
    }
    return names;
}

std::vector<LocalAccount> personAccounts(const LocalUserDatabaseFiles& files) {
    const auto passwdFile = readAccountFile(files.passwd);
    if (!passwdFile) return {};
    const std::uint32_t first = platform::firstPersonUid(files.loginDefs);
    const std::uint32_t last = platform::lastPersonUid(files.loginDefs);
    std::vector<LocalAccount> accounts;
    for (const auto& account : records(*passwdFile, 7)) {
        const auto uid = parseId(account[2]);
        if (!uid || *uid < first || *uid > last) continue;
        accounts.push_back({.name = std::string(account[0]), .uid = *uid});
    }
    return accounts;
}

}  // namespace norvale::app
