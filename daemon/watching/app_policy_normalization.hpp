#pragma once
// The one rule that turns a raw process or file name into the app name that policy matching uses
// everywhere, and the plain form of an executable path.

#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon::AppPolicyNormalization {

// Trimmed of white space and line breaks, lower-cased, then at most one suffix removed, tested in
// the order ".exe", ".app", ".bundle": "  Safari.app\n" -> "safari", "a.app.exe" -> "a.app".
std::string normalize(std::string_view appName);

// normalize() of the path's last component, a trailing "/" ignored:
// "/Applications/Mail.app/Contents/MacOS/Mail" -> "mail".
std::string appName(std::string_view executablePath);

// An absent or empty path gives none; otherwise the path with its dot segments resolved (see
// standardizedPath).
std::optional<std::string> normalizeExecutablePath(const std::optional<std::string>& executablePath);

// The path with "." segments and repeated "/" removed and each ".." taking back the segment
// before it (never above the root of an absolute path), without a trailing "/". Purely textual:
// links are not looked at. "/a/./b/../c/" -> "/a/c", "/.." -> "/", "" -> "".
std::string standardizedPath(std::string_view path);

}  // namespace norvale::daemon::AppPolicyNormalization
