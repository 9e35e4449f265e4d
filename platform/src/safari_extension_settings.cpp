#include "norvale/platform/safari_extension_settings.hpp"

#include "norvale/platform/folder_walk_file.hpp"

namespace norvale::platform {

std::filesystem::path safariExtensionSettingsPath(const std::filesystem::path& home) {
    return home / safariExtensionSettingsRelativePath;
}

std::optional<std::string> safariExtensionEntryKey(plist_t settings, std::string_view bundleId) {
    for (const std::string& key : dictionaryKeys(settings)) {
        const std::size_t cut = key.find(" (");
        const std::string_view identifier = std::string_view(key).substr(0, cut);
        if (identifier == bundleId) return key;
    }
    return std::nullopt;
}

std::expected<bool, std::string> safariExtensionEnabled(const std::filesystem::path& home, std::string_view bundleId) {
    auto bytes = readFileBelow(home, safariExtensionSettingsRelativePath, safariExtensionSettingsMaxBytes);
    if (!bytes) {
        if (bytes.error().code == "not_found") {
            return std::unexpected("no extension settings at " + safariExtensionSettingsPath(home).string());
        }
        return std::unexpected(bytes.error().message);
    }
    const PropertyList settings = parsePropertyList(*bytes);
    if (!isDictionary(settings.get())) {
        return std::unexpected(safariExtensionSettingsPath(home).string() + " is not a settings file");
    }
    const auto key = safariExtensionEntryKey(settings.get(), bundleId);
    plist_t entry = key ? dictionaryItem(settings.get(), *key) : nullptr;
    if (!isDictionary(entry)) return std::unexpected("no entry for " + std::string(bundleId));
    return isTrue(dictionaryItem(entry, "Enabled"));
}

}  // namespace norvale::platform
