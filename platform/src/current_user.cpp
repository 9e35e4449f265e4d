#include "norvale/platform/current_user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace norvale::platform {

namespace {

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> homeFolder() {
    std::vector<char> buffer(16 * 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return absoluteFromEnvironment("HOME");
}

}  // namespace

uid_t effectiveUid() { return ::geteuid(); }

std::optional<std::filesystem::path> userDataFolder() {
    if (auto data = absoluteFromEnvironment("XDG_DATA_HOME")) return data;
    if (auto home = homeFolder()) return *home / ".local" / "share";
    return std::nullopt;
}

}  // namespace norvale::platform
