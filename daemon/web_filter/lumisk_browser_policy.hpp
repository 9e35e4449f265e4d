#pragma once
// Which managed policy folders decide whether a browser row's extension is force-installed. The
// chrome row covers Google's build and Debian's Chromium, which reads the same policies from a
// folder of its own; either forcing the extension forces it for the row.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::daemon::LumiskManagedPolicy {

// Debian's Chromium reads its managed policies here.
inline constexpr std::string_view chromiumManagedPolicyFolder = "/etc/chromium/policies/managed";

// The browsers whose managed policy is observed, in the order they are observed.
inline constexpr std::string_view observedBrowsers[] = {"brave", "chrome"};

// Maps a managed policy folder to the pinned force-install entry it carries, or the empty text.
using FolderReader = std::function<std::string(const std::filesystem::path& folder)>;

// The folders of a browser row, in the order they are read; none for a browser without managed
// policy (Safari, or a name not in the table).
std::vector<std::filesystem::path> folders(std::string_view browser);

// The first non-empty entry that `reader` finds in the row's folders; the empty text when none
// forces the extension or the browser has no folder.
std::string forcedEntry(std::string_view browser, const FolderReader& reader);

}  // namespace norvale::daemon::LumiskManagedPolicy
