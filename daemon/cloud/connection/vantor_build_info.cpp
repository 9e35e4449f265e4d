#include "cloud/connection/vantor_build_info.hpp"

#include "cloud/connection/identity_text.hpp"

namespace norvale::daemon::VantorBuildInfo {

std::optional<std::string> version(std::optional<std::string_view> recorded) {
    if (!recorded) return std::nullopt;
    const std::string_view text = identity_text::trimmed(*recorded);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> version() {
    static const std::optional<std::string> built = [] {
#ifdef NORVALE_DAEMON_VERSION
        return version(std::string_view(NORVALE_DAEMON_VERSION));
#else
        return version(std::nullopt);
#endif
    }();
    return built;
}

}  // namespace norvale::daemon::VantorBuildInfo
