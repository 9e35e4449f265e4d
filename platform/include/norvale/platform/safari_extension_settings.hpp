#pragma once
// Our stand-in for Safari's extension services: each user's extension settings file, a property
// list under the home folder whose top-level dictionary holds one entry per web extension, keyed by
// the extension's bundle identifier (optionally followed by " (" and more). The daemon reads and
// repairs it; the container app shows what it says.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/platform/property_list.hpp"

namespace norvale::platform {

// The settings file below a user's home folder.
inline constexpr std::string_view safariExtensionSettingsRelativePath =
    "Library/Containers/com.apple.Safari/Data/Library/Safari/WebExtensions/Extensions.plist";

// The most bytes a settings file may have; a larger one is not read.
inline constexpr std::size_t safariExtensionSettingsMaxBytes = maxPropertyListBytes;

// The settings file of the user whose home folder is `home`.
std::filesystem::path safariExtensionSettingsPath(const std::filesystem::path& home);

// The key of the extension's entry in a parsed settings file: of the top-level keys in ascending
// order, the first whose part before the first " (" (or the whole key) equals `bundleId` exactly.
std::optional<std::string> safariExtensionEntryKey(plist_t settings, std::string_view bundleId);

// Whether the extension is switched on for the user whose home folder is `home` ("Enabled" is the
// Boolean true in its entry), or why there is no answer: no settings file, a file that cannot be
// read or parsed, or no entry for the extension.
std::expected<bool, std::string> safariExtensionEnabled(const std::filesystem::path& home, std::string_view bundleId);

}  // namespace norvale::platform
