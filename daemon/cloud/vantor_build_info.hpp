#pragma once
// The daemon's build version and the product token by which it names itself to the service and the
// beacon endpoint.

#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon {

namespace VantorBuildInfo {
// The version the build was made with; none when the build carries none.
std::optional<std::string> version();
}  // namespace VantorBuildInfo

namespace VantorUserAgent {
inline constexpr std::string_view product = "norvale-vantor-mac-mr";
}  // namespace VantorUserAgent

}  // namespace norvale::daemon
