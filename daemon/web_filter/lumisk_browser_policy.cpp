#include "web_filter/lumisk_browser_policy.hpp"

#include "norvale/contracts/lumisk_browser_policy.hpp"

namespace norvale::daemon::LumiskManagedPolicy {

std::vector<std::filesystem::path> folders(std::string_view browser) {
    std::vector<std::filesystem::path> found;
    if (const auto folder = contracts::LumiskBrowserPolicy::managedPolicyFolder(browser)) {
        found.emplace_back(*folder);
    }
    if (browser == "chrome") found.emplace_back(chromiumManagedPolicyFolder);
    return found;
}

std::string forcedEntry(std::string_view browser, const FolderReader& reader) {
    if (!reader) return {};
    for (const std::filesystem::path& folder : folders(browser)) {
        std::string entry = reader(folder);
        if (!entry.empty()) return entry;
    }
    return {};
}

}  // namespace norvale::daemon::LumiskManagedPolicy
