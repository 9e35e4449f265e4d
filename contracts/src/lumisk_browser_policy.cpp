#include "norvale/contracts/lumisk_browser_policy.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "norvale/contracts/coding/document.hpp"

#include "norvale/platform/folders.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::contracts::LumiskBrowserPolicy {

namespace {

constexpr std::string_view forcelistKey = "ExtensionInstallForcelist";
constexpr std::size_t maxPolicyFileBytes = 1024 * 1024;

std::optional<nlohmann::json> policyObject(std::string_view text) {
    auto json = coding::parseJson(text);
    if (!json || !json->is_object()) return std::nullopt;
    return std::move(*json);
}

std::string forcedEntry(const nlohmann::json& policies) {
    const auto list = policies.find(forcelistKey);
    if (list == policies.end() || !list->is_array()) return {};
    for (const auto& entry : *list) {
        if (entry.is_string() && entry.get_ref<const std::string&>() == pinnedForcelistEntry) {
            return std::string(pinnedForcelistEntry);
        }
    }
    return {};
}

}  // namespace

std::optional<std::string_view> managedPolicyFolder(std::string_view browser) {
    for (const auto& [name, folder] : managedPolicyFolderByBrowser) {
        if (name == browser) return folder;
    }
    return std::nullopt;
}

std::string forcedEntry(std::optional<std::string_view> policyFileText) {
    if (!policyFileText) return {};
    const auto policies = policyObject(*policyFileText);
    return policies ? forcedEntry(*policies) : std::string();
}

std::string forcedEntryInFolder(const std::filesystem::path& folder) {
    const auto files = platform::listRegularFiles(folder);
    if (!files) return {};
    for (auto file = files->rbegin(); file != files->rend(); ++file) {
        if (file->extension() != ".json" || file->filename().string().starts_with('.')) continue;
        // Listed as a regular file, read only if it still is one: a link is never followed.
        const auto text = platform::readWholeFile(*file, maxPolicyFileBytes, platform::LinkPolicy::refuse);
        if (!text) continue;
        const auto policies = policyObject(*text);
        if (!policies || !policies->contains(forcelistKey)) continue;
        return forcedEntry(*policies);
    }
    return {};
}

}  // namespace norvale::contracts::LumiskBrowserPolicy
