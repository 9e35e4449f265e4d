#pragma once
// The browsers whose web-filter extension the daemon supervises, and how a running process is
// recognised as one of them. Safari is recognised by its bundle identifier only, which is never
// resolved on Linux, so no Linux process is Safari; the chrome row also takes Debian's Chromium,
// which loads the same extensions and native-messaging hosts.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norvale::daemon {

struct SupervisedBrowser {
    std::string_view name;              // "safari", "chrome", "brave"
    std::string_view bundleIdentifier;  // lower case
    std::span<const std::string_view> processNames;  // normalised executable names
    std::string_view displayName;       // what the child is told
    std::string_view applicationName;
    std::string_view codeLetter;        // the browser's letter in beacon codes
};

namespace LumiskSupervisedBrowsers {

// The three rows, in the order they are searched and stand in the daily status code: safari,
// chrome, brave.
std::span<const SupervisedBrowser> table();

// The browsers whose extension can report (beats, visits), by name: the supervised ones and
// those the extension also runs in.
inline constexpr std::string_view reportingBrowsers[] = {"safari", "edge", "chrome", "brave", "firefox"};

// The table name of the browser a process belongs to: by bundle identifier (any letter case)
// first, else by its normalised app name; none for any other process.
std::optional<std::string> browserOf(std::string_view appName, const std::optional<std::string>& bundleId);

// The display name of a table browser; any other name comes back unchanged.
std::string displayName(std::string_view browser);

}  // namespace LumiskSupervisedBrowsers

}  // namespace norvale::daemon
