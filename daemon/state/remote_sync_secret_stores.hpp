#pragma once
// The two secrets of the cloud connection, the device credential and the device signing key, each
// in a root-only file under the data root's "state" directory. Building the set prepares both files
// (tightens their modes and owners, takes over a secret still held by the legacy keychain) and
// reports everything it finds and does, credential first.
//
// The stores that keep the credential record and the signing key on top of these protectors are
// built by the cloud client from them, together with the older plain credential file.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "cloud/keychain_secret_protector.hpp"
#include "cloud/root_only_file_secret_protector.hpp"
#include "cloud/secret_store_event.hpp"
#include "settings/daemon_paths.hpp"

namespace norvale::daemon {

class RemoteSyncSecretStores {
public:
    static constexpr std::string_view keychainService = "com.norvale.vantor.mr";
    static constexpr std::string_view credentialAccount = "remote-sync";
    static constexpr std::string_view deviceKeyAccount = "remote-sync-device-key";
    static constexpr std::string_view systemKeychainPath = "/Library/Keychains/System.keychain";

    // The legacy store of one keychain item.
    using LegacySource = std::function<std::shared_ptr<RemoteSyncSecretProtector>(const KeychainSecretProtector::Item&)>;

    // This system's keychain, which holds no item.
    static std::shared_ptr<RemoteSyncSecretProtector> systemKeychain(const KeychainSecretProtector::Item& item);

    // Builds the protectors of `paths.remoteSyncCredentialSecretFile` and
    // `paths.remoteSyncDeviceKeySecretFile`, each with its legacy item from `legacy`, and prepares
    // the credential's and then the device key's, each to completion; every event goes to `report`
    // on this thread. Never fails: what could not be done is in the events or left as it was.
    RemoteSyncSecretStores(const DaemonPaths& paths, SecretStoreReport report, LegacySource legacy);

    const std::shared_ptr<RootOnlyFileSecretProtector>& credentialProtector() const { return credential_; }
    const std::shared_ptr<RootOnlyFileSecretProtector>& deviceKeyProtector() const { return deviceKey_; }
    // The credential's older plain file, which the credential store reads once and retires.
    const std::filesystem::path& legacyCredentialFile() const { return legacyCredentialFile_; }

private:
    std::shared_ptr<RootOnlyFileSecretProtector> credential_;
    std::shared_ptr<RootOnlyFileSecretProtector> deviceKey_;
    std::filesystem::path legacyCredentialFile_;
};

}  // namespace norvale::daemon
