#pragma once
// The daemon's build version and the product token by which it names itself to the service and the
// beacon endpoint.

#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon {

namespace VantorBuildInfo {
// The version the build was made with, trimmed; none when the build carries none. Computed once.
std::optional<std::string> version();

// `recorded` without white space at either end; none when it is absent or nothing is left.
std::optional<std::string> version(std::optional<std::string_view> recorded);
}  // namespace VantorBuildInfo

namespace VantorUserAgent {
inline constexpr std::string_view product = "norvale-vantor-mac-mr";
}  // namespace VantorUserAgent

}  // namespace norvale::daemon
