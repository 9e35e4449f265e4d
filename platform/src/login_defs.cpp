#include "norvale/platform/login_defs.hpp"

#include <charconv>
#include <sstream>
#include <string>
#include <string_view>

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

namespace {

// The number `setting` is given in the file at `loginDefs`, or `fallback` when the file or the
// setting is missing or unreadable. The last setting wins, as in the tools that read the file.
std::uint32_t loginDefsNumber(const std::filesystem::path& loginDefs, std::string_view setting, std::uint32_t fallback) {
    const auto contents = readWholeFile(loginDefs, 1024 * 1024, LinkPolicy::follow);
    if (!contents) return fallback;
    std::istringstream lines(*contents);
    std::string line;
    std::uint32_t found = fallback;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        std::string value;
        if (!(words >> name >> value) || name != setting) continue;
        std::uint32_t number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error == std::errc() && end == value.data() + value.size()) found = number;
    }
    return found;
}

}  // namespace

std::uint32_t firstPersonUid(const std::filesystem::path& loginDefs) {
    return loginDefsNumber(loginDefs, "UID_MIN", 1000);
}

std::uint32_t lastPersonUid(const std::filesystem::path& loginDefs) {
    return loginDefsNumber(loginDefs, "UID_MAX", 60000);
}

}  // namespace norvale::platform
