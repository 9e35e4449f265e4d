#include "model/service_unit_autostart.hpp"

#include "norvale/platform/whole_file.hpp"

namespace norvale::app {
namespace {

std::string_view trimmedUnitText(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

ServiceUnitAutostart serviceUnitAutostart(std::string_view unitText) {
    ServiceUnitAutostart found;
    std::string_view section;
    while (!unitText.empty()) {
        const auto newline = unitText.find('\n');
        const std::string_view line = trimmedUnitText(unitText.substr(0, newline));
        unitText.remove_prefix(newline == std::string_view::npos ? unitText.size() : newline + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            section = line.back() == ']' ? line.substr(1, line.size() - 2) : std::string_view{};
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmedUnitText(line.substr(0, equals));
        const std::string_view value = trimmedUnitText(line.substr(equals + 1));
        if (section == "Install" && key == "WantedBy") {
            found.wantedBy = !value.empty();  // names add up; an empty assignment clears them
        } else if (section == "Service" && key == "Restart") {
            found.restarts = !value.empty() && value != "no";
        }
    }
    return found;
}

std::optional<ServiceUnitAutostart> readServiceUnitAutostart(const std::filesystem::path& path) {
    const auto text = platform::readWholeFile(path, 1024 * 1024, platform::LinkPolicy::follow);
    if (!text) return std::nullopt;
    return serviceUnitAutostart(*text);
}

}  // namespace norvale::app
