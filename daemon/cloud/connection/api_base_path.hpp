#pragma once
// Where the cloud service is reached: the base address built from the configured origin, the fixed
// path segment and the client tag that names this component, its platform and its build.

#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon::ApiBasePath {

// "nvt-" + segment(component) + "-" + segment(platform) + "-" + segment(version up to its first
// "+"), the last piece "unknown" when empty.
std::string clientTag(std::string_view component, std::string_view platform, std::optional<std::string_view> version);

// One piece of the client tag: trimmed, lower-cased, and every character other than an ASCII letter,
// digit, "." or "-" replaced by one "-".
std::string segment(std::string_view text);

// The daemon's own tag: component "mr", platform "m" and the build version; computed once.
const std::string& clientTag();

// "/nvlxq/" + clientTag().
std::string requestPrefix();

// The base address for `origin` (trimmed, trailing "/" removed, then "/nvlxq/<tag>/"); none when
// nothing is left of the origin or the result is not an absolute address. It always ends in "/".
std::optional<std::string> baseURL(std::string_view origin);

// Same, with a tag of the caller's choice.
std::optional<std::string> baseURL(std::string_view origin, std::string_view tag);

}  // namespace norvale::daemon::ApiBasePath
