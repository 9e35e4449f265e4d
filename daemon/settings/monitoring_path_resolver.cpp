#include "settings/monitoring_path_resolver.hpp"

#include <optional>
#include <string>
#include <vector>
#include "norvale/contracts/ascii_text.hpp"

namespace norvale::daemon {
namespace {


std::string_view trimmed(std::string_view text) {
    while (!text.empty() && contracts::ascii::isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && contracts::ascii::isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// "~" or "~/rest" to the effective user's home, "~user" or "~user/rest" to that user's; a text
// without a leading "~", or naming an unknown user, is unchanged.
std::string expandTilde(std::string_view text, const HostEnvironment& environment) {
    if (text.empty() || text.front() != '~') return std::string(text);
    const auto slash = text.find('/');
    const std::string_view user = text.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    const auto home = environment.homeDirectory(user);
    if (!home) return std::string(text);
    std::string out = home->string();
    if (slash != std::string_view::npos) out.append(text.substr(slash));
    return out;
}

std::string normalized(std::string_view text, const HostEnvironment& environment) {
    return expandTilde(trimmed(text), environment);
}

// `text` (already normalised) as an absolute location: as written when it begins with "/", else
// appended to `base`; standardised either way.
std::filesystem::path rooted(const std::string& text, const std::filesystem::path& base) {
    if (!text.empty() && text.front() == '/') return MonitoringPathResolver::standardized(text);
    return MonitoringPathResolver::standardized(base.string() + "/" + text);
}

}  // namespace

std::filesystem::path MonitoringPathResolver::standardized(const std::filesystem::path& path) {
    const std::string text = path.string();
    const bool absolute = !text.empty() && text.front() == '/';
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (absolute) continue;  // "/.." is "/"
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back('/');
        out.append(parts[i]);
    }
    if (out.empty()) return std::filesystem::path(".");
    return out;
}

std::filesystem::path MonitoringPathResolver::resolveDataRootPath(const MonitoringOptions& options,
                                                                  const HostEnvironment& environment) {
    const std::filesystem::path base = environment.executableDirectory();
    if (const auto variable = environment.variable(dataRootVariable)) {
        const std::string value = normalized(*variable, environment);
        if (!value.empty()) return rooted(value, base);
    }
    return rooted(normalized(options.dataRootPath, environment), base);
}

std::filesystem::path MonitoringPathResolver::resolveFilePath(const MonitoringOptions& options,
                                                              std::string_view setting,
                                                              const HostEnvironment& environment) {
    const std::string value = normalized(setting, environment);
    if (!value.empty() && value.front() == '/') return standardized(value);
    return rooted(value, resolveDataRootPath(options, environment));
}

std::filesystem::path MonitoringPathResolver::resolveBelowDataRoot(const MonitoringOptions& options,
                                                                   std::string_view setting,
                                                                   const HostEnvironment& environment) {
    std::string_view value = trimmed(setting);
    while (!value.empty() && value.front() == '/') value.remove_prefix(1);
    return rooted(std::string(value), resolveDataRootPath(options, environment));
}

bool ScreenTimeTrackingKeys::isDevice(std::string_view trackingKey) {
    if (trackingKey.size() != device.size()) return false;
    for (std::size_t i = 0; i < device.size(); ++i) {
        char c = trackingKey[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != device[i]) return false;
    }
    return true;
}

}  // namespace norvale::daemon
