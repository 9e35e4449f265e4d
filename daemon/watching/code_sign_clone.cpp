#include "watching/code_sign_clone.hpp"

#include <vector>

#include "norvale/platform/file_identity.hpp"

namespace norvale::daemon {

std::string resolvingCodeSignClone(std::string_view path, std::string_view applicationsRoot) {
    // Components split on "/", empty ones kept (an absolute path begins with one).
    std::vector<std::string_view> components;
    for (std::size_t at = 0;;) {
        const std::size_t slash = path.find('/', at);
        components.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    constexpr std::string_view bundleSuffix = ".bundle";
    for (std::size_t i = 2; i < components.size(); ++i) {
        if (!components[i].ends_with(".app.bundle") || !components[i - 1].starts_with("code_sign_clone.") ||
            !components[i - 2].ends_with(".code_sign_clone")) {
            continue;
        }
        // Only the first match counts.
        std::string candidate = std::string(applicationsRoot) + "/" +
                                std::string(components[i].substr(0, components[i].size() - bundleSuffix.size())) + "/";
        for (std::size_t rest = i + 1; rest < components.size(); ++rest) {
            if (rest > i + 1) candidate += "/";
            candidate += components[rest];
        }
        const auto original = platform::entryIdentity(std::string(path));
        const auto resolved = platform::entryIdentity(candidate);
        if (original && resolved && *original == *resolved) return candidate;
        break;
    }
    return std::string(path);
}

}  // namespace norvale::daemon
