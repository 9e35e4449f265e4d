#include "model/browser_lumisk_profile.hpp"

#include <algorithm>
#include <cstdio>

#include "model/setup_beacon.hpp"
#include "norvale/contracts/lumisk_browser_policy.hpp"
#include "norvale/contracts/vantor_paths.hpp"

namespace norvale::app {

namespace BrowserLumiskProfile {

std::string installedPath() {
    return std::string(contracts::VantorPaths::dataRoot) + "/Lumisk/Norvale-Lumisk.mobileconfig";
}

std::string chromeManagedPreferences() {
    return std::string(contracts::LumiskBrowserPolicy::managedPolicyFolder("chrome").value_or(""));
}

std::string braveManagedPreferences() {
    return std::string(contracts::LumiskBrowserPolicy::managedPolicyFolder("brave").value_or(""));
}

bool isInstalled(const std::filesystem::path& managedPolicyFolder) {
    if (managedPolicyFolder.empty()) return false;
    return !contracts::LumiskBrowserPolicy::forcedEntryInFolder(managedPolicyFolder).empty();
}

std::string fileUrl(const std::filesystem::path& absolutePath) {
    std::string url = "file://";
    for (const unsigned char byte : absolutePath.string()) {
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            url += static_cast<char>(byte);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            url += escaped;
        }
    }
    return url;
}

void openForApproval(UrlOpener& opener, const std::filesystem::path& policyFile) {
    if (!policyFile.is_absolute()) return;
    opener.open(fileUrl(policyFile), {});
}

}  // namespace BrowserLumiskProfile

int LumiskScreenExit::step() {
    const auto keys = SetupBeacon::setupStepKeys();
    const auto found = std::ranges::find(keys, std::string_view("lumisk"));
    return found == keys.end() ? 5 : static_cast<int>(found - keys.begin());
}

std::pair<bool, bool> LumiskScreenExit::managedBrowsers() {
    return {BrowserLumiskProfile::isInstalled(BrowserLumiskProfile::chromeManagedPreferences()),
            BrowserLumiskProfile::isInstalled(BrowserLumiskProfile::braveManagedPreferences())};
}

std::optional<std::string> LumiskScreenExit::onStepChange(int from, int to, const BrowserCheck& browsers) {
    if (from != step() || to != step() + 1) return std::nullopt;
    return take(browsers);
}

std::optional<std::string> LumiskScreenExit::onQuit(int current, const BrowserCheck& browsers) {
    if (current != step()) return std::nullopt;
    return take(browsers);
}

std::optional<std::string> LumiskScreenExit::take(const BrowserCheck& browsers) {
    if (sent) return std::nullopt;
    sent = true;
    const auto [chrome, brave] = browsers();
    return SetupBeacon::lumiskLeft(chrome, brave);
}

}  // namespace norvale::app
