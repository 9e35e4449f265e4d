#include "cloud/vantor_build_info.hpp"

namespace norvale::daemon::VantorBuildInfo {

std::optional<std::string> version() {
#ifdef NORVALE_DAEMON_VERSION
    const std::string_view text = NORVALE_DAEMON_VERSION;
    if (!text.empty()) return std::string(text);
#endif
    return std::nullopt;
}

}  // namespace norvale::daemon::VantorBuildInfo
