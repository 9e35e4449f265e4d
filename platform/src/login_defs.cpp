#include "norvale/platform/login_defs.hpp"

#include <charconv>
#include <sstream>
#include <string>

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

std::uint32_t firstPersonUid(const std::filesystem::path& loginDefs) {
    constexpr std::uint32_t debianDefault = 1000;
    const auto contents = readWholeFile(loginDefs, 1024 * 1024, LinkPolicy::follow);
    if (!contents) return debianDefault;
    std::istringstream lines(*contents);
    std::string line;
    std::uint32_t found = debianDefault;
    // The last setting wins, as in the tools that read the file.
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        std::string value;
        if (!(words >> name >> value) || name != "UID_MIN") continue;
        std::uint32_t number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error == std::errc() && end == value.data() + value.size()) found = number;
    }
    return found;
}

}  // namespace norvale::platform
