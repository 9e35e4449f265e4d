#pragma once
// Whether the machine's managed browser policies force-install the web-filtering extension.
// Chromium-family browsers read their managed policies from JSON files in a folder of their own;
// the extension is forced when the policy "ExtensionInstallForcelist" lists its pinned entry.
// Reads only what it is given and writes nothing.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace norvale::contracts::LumiskBrowserPolicy {

// The extension's force-install entry: its store identifier, ";", the store's update URL.
inline constexpr std::string_view pinnedForcelistEntry =
    "lmnkhgjidcbaponmlkjihgfedcbapone;https://clients2.google.com/service/update2/crx";

// The folder of managed policy files of each browser, by the browsers' names in the extension's
// frames; Safari has none.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> managedPolicyFolderByBrowser = {{
    {"chrome", "/etc/opt/chrome/policies/managed"},
    {"brave", "/etc/brave/policies/managed"},
}};

// The managed policy folder of `browser`; none for a browser without one.
std::optional<std::string_view> managedPolicyFolder(std::string_view browser);

// `pinnedForcelistEntry` when the policy file's text (none: unreadable) is a JSON object whose
// "ExtensionInstallForcelist" list holds exactly that entry; empty text otherwise.
std::string forcedEntry(std::optional<std::string_view> policyFileText);

// The same for a browser's whole policy folder: of its readable "*.json" files that set
// "ExtensionInstallForcelist", the last in name order decides, as it does for the browser. Links
// are never followed, neither in place of the folder nor of a file: a root reader must not be
// led elsewhere. Empty text when none does or the folder is missing.
std::string forcedEntryInFolder(const std::filesystem::path& folder);

}  // namespace norvale::contracts::LumiskBrowserPolicy
