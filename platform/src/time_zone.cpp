#include "norvale/platform/time_zone.hpp"

#include <cstdlib>
#include <system_error>

#include "norvale/platform/whole_file.hpp"

namespace norvale::platform {

namespace {

// "/usr/share/zoneinfo/Europe/Berlin" -> "Europe/Berlin"; a path outside a zoneinfo folder gives none.
std::optional<std::string> zoneFromZoneinfoPath(std::string_view path) {
    constexpr std::string_view marker = "zoneinfo/";
    const auto at = path.rfind(marker);
    if (at == std::string_view::npos || at + marker.size() >= path.size()) return std::nullopt;
    return std::string(path.substr(at + marker.size()));
}

std::string_view withoutBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string currentTimeZoneIdentifier(const TimeZoneSources& sources) {
    if (sources.tzVariable) {
        std::string_view tz = withoutBlanks(*sources.tzVariable);
        if (!tz.empty() && tz.front() == ':') tz.remove_prefix(1);
        if (!tz.empty() && tz.front() == '/') {
            if (auto zone = zoneFromZoneinfoPath(tz)) return *zone;
        } else if (!tz.empty()) {
            return std::string(tz);
        }
    }
    std::error_code error;
    const auto target = std::filesystem::read_symlink(sources.localtimeLink, error);
    if (!error) {
        if (auto zone = zoneFromZoneinfoPath(target.string())) return *zone;
    }
    if (auto contents = readWholeFile(sources.timezoneFile, 4096, LinkPolicy::follow)) {
        const std::string_view firstLine = std::string_view(*contents).substr(0, contents->find('\n'));
        if (const auto zone = withoutBlanks(firstLine); !zone.empty()) return std::string(zone);
    }
    return "UTC";
}

std::string currentTimeZoneIdentifier() {
    TimeZoneSources sources;
    if (const char* tz = std::getenv("TZ")) sources.tzVariable = tz;
    return currentTimeZoneIdentifier(sources);
}

}  // namespace norvale::platform
