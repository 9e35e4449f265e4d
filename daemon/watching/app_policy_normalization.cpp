#include "watching/app_policy_normalization.hpp"

#include <array>
#include <vector>

#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon::AppPolicyNormalization {

std::string normalize(std::string_view appName) {
    std::string name = contracts::UnicodeText::lowercased(contracts::UnicodeText::trimmed(appName));
    static constexpr std::array<std::string_view, 3> suffixes = {".exe", ".app", ".bundle"};
    for (const std::string_view suffix : suffixes) {
        if (name.ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
            break;
        }
    }
    return name;
}

std::string appName(std::string_view executablePath) {
    while (executablePath.size() > 1 && executablePath.ends_with('/')) executablePath.remove_suffix(1);
    if (const auto slash = executablePath.rfind('/'); slash != std::string_view::npos && executablePath.size() > 1)
        executablePath.remove_prefix(slash + 1);
    return normalize(executablePath);
}

std::optional<std::string> normalizeExecutablePath(const std::optional<std::string>& executablePath) {
    if (!executablePath || executablePath->empty()) return std::nullopt;
    return standardizedPath(*executablePath);
}

std::string standardizedPath(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty() && segments.back() != "..") {
                segments.pop_back();
                continue;
            }
            if (absolute) continue;  // nothing lies above the root
        }
        segments.push_back(segment);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += '/';
        out += segments[i];
    }
    return out;
}

}  // namespace norvale::daemon::AppPolicyNormalization
