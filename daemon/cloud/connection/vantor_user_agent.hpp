#pragma once
// The User-Agent every cloud request carries: product, version, operating-system version and
// processor architecture, each filtered to HTTP token characters.

#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon::VantorUserAgent {

struct OsVersion {
    long major = 0;
    long minor = 0;
    long patch = 0;
};

// product "/" version " (macOS " major.minor.patch "; " architecture ")"; the version "unknown" when
// absent or nothing of it is left. The wire keeps the word "macos" the service keys on.
std::string build(std::string_view product, std::optional<std::string_view> version, OsVersion os,
                  std::string_view architecture);

// `text` trimmed, with every character that is not an HTTP token character replaced by "-".
std::string token(std::string_view text);

// The first three numbers of a kernel release such as "6.1.0-18-amd64"; missing ones are 0.
OsVersion osVersionFromRelease(std::string_view release);

// The daemon's own User-Agent: its product and build version, the running kernel's release numbers
// and its machine name; computed once.
const std::string& current();

}  // namespace norvale::daemon::VantorUserAgent
