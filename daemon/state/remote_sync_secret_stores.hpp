#pragma once
// The two secrets of the cloud connection, the device credential and the device signing key, each
// in a root-only file under the data root's "state" directory. Building the set prepares both files
// (tightens their modes and owners, takes over a secret still held by the legacy keychain) and
// reports everything it finds and does, credential first.
//
// On top of the two protectors the set builds the stores the cloud client keeps its secrets in: the
// credential store (which also retires the older plain credential file) and the device-key store.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "cloud/connection/keychain_secret_protector.hpp"
#include "cloud/connection/remote_sync_credential_store.hpp"
#include "cloud/connection/remote_sync_device_key_store.hpp"
#include "cloud/connection/root_only_file_secret_protector.hpp"
#include "cloud/connection/secret_store_event.hpp"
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
    // `clock` (the system's when absent) stamps new device keys and must outlive the set.
    RemoteSyncSecretStores(const DaemonPaths& paths, SecretStoreReport report, LegacySource legacy,
                           const platform::WallClock* clock = nullptr);

    const std::shared_ptr<RootOnlyFileSecretProtector>& credentialProtector() const { return credential_; }
    const std::shared_ptr<RootOnlyFileSecretProtector>& deviceKeyProtector() const { return deviceKey_; }
    // The credential's older plain file, which the credential store reads once and retires.
    const std::filesystem::path& legacyCredentialFile() const { return legacyCredentialFile_; }

    // The stores over the two protectors, for the cloud client.
    const std::shared_ptr<RemoteSyncCredentialStore>& credentialStore() const { return credentialStore_; }
    const std::shared_ptr<RemoteSyncDeviceKeyStore>& deviceKeyStore() const { return deviceKeyStore_; }

private:
    std::shared_ptr<RootOnlyFileSecretProtector> credential_;
    std::shared_ptr<RootOnlyFileSecretProtector> deviceKey_;
    std::filesystem::path legacyCredentialFile_;
    std::shared_ptr<RemoteSyncCredentialStore> credentialStore_;
    std::shared_ptr<RemoteSyncDeviceKeyStore> deviceKeyStore_;
};

}  // namespace norvale::daemon
