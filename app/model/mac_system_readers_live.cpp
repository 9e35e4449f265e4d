#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "model/blank_password_check.hpp"
#include "model/browser_lumisk_profile.hpp"
#include "model/mac_system_readers.hpp"
#include "norvale/contracts/lumisk_access_status.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "norvale/platform/account_password_mode.hpp"

namespace norvale::app {
namespace {

// The login name of the process's real user; empty when the account database does not know it.
std::string realUserName() {
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    return found->pw_name;
}

}  // namespace

MacSystemReaders MacSystemReaders::live(const platform::WallClock& clock) {
    const auto checker = std::make_shared<SystemHealthChecker>(clock);
    const auto passwords = std::make_shared<platform::AccountsServicePasswordModeReader>();
    MacSystemReaders readers;
    readers.userName = [] { return realUserName(); };
    readers.uid = [] { return static_cast<std::uint32_t>(::getuid()); };
    readers.adminUsers = [checker] { return checker->adminUsers(); };
    readers.loadSafeguards = [] {
        return contracts::VantorSafeguardStore().load(contracts::VantorPaths::safeguardFile);
    };
    readers.loadHandoff = [&clock] {
        return contracts::VantorSetupHandoffStore::loadActive(contracts::VantorPaths::handoffFile, clock.now());
    };
    readers.lumiskFullDiskAccess = []() -> std::optional<bool> {
        const auto status = contracts::LumiskAccessStatus::read(contracts::VantorPaths::lumiskAccessStatusFile);
        if (!status) return std::nullopt;
        return status->fullDiskAccess;
    };
    readers.health = [checker](const contracts::VantorSafeguardConfiguration& safeguards) {
        return checker->evaluate(safeguards);
    };
    readers.hasBlankPassword = [passwords](const std::string& userName) {
        return app::hasBlankPassword(*passwords, userName);
    };
    // This platform has no secure tokens.
    readers.hasSecureToken = [](const std::string&) { return false; };
    readers.chromeLumiskInstalled = [] {
        return BrowserLumiskProfile::isInstalled(BrowserLumiskProfile::chromeManagedPreferences());
    };
    return readers;
}

}  // namespace norvale::app
