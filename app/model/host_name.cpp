#include "model/host_name.hpp"

#include <unistd.h>

#include <array>

#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::app::HostName {
namespace {

constexpr std::size_t maxMachineInfoBytes = 64 * 1024;

std::string unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text += value[i];
    }
    return text;
}

}  // namespace

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::optional<std::string> found;
    while (!machineInfo.empty()) {
        const auto end = machineInfo.find('\n');
        auto line = machineInfo.substr(0, end);
        machineInfo = end == std::string_view::npos ? std::string_view{} : machineInfo.substr(end + 1);
        if (line.starts_with(key)) found = unquoted(contracts::UnicodeText::trimmed(line.substr(key.size())));
    }
    if (!found || contracts::UnicodeText::trimmed(*found).empty()) return std::nullopt;
    return found;
}

std::string displayName(const std::filesystem::path& machineInfoFile, std::string_view networkHostName) {
    if (const auto info = platform::readWholeFile(machineInfoFile, maxMachineInfoBytes, platform::LinkPolicy::follow)) {
        if (auto pretty = prettyHostName(*info)) return *pretty;
    }
    if (!contracts::UnicodeText::trimmed(networkHostName).empty()) return std::string(networkHostName);
    return "Mac";
}

std::string current() {
    std::array<char, 256> buffer{};
    const bool named = ::gethostname(buffer.data(), buffer.size() - 1) == 0;
    return displayName("/etc/machine-info", named ? std::string_view(buffer.data()) : std::string_view{});
}

}  // namespace norvale::app::HostName
