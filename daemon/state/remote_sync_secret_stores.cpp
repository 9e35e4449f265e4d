#include "state/remote_sync_secret_stores.hpp"

namespace norvale::daemon {
namespace {

KeychainSecretProtector::Item itemOf(std::string_view account) {
    return {std::string(RemoteSyncSecretStores::keychainService), std::string(account),
            std::string(RemoteSyncSecretStores::systemKeychainPath)};
}

std::shared_ptr<RemoteSyncSecretProtector> legacyOf(const RemoteSyncSecretStores::LegacySource& legacy,
                                                    std::string_view account) {
    return legacy ? legacy(itemOf(account)) : nullptr;
}

const platform::WallClock& systemClock() {
    static const platform::SystemWallClock clock;
    return clock;
}

}  // namespace

std::shared_ptr<RemoteSyncSecretProtector> RemoteSyncSecretStores::systemKeychain(
    const KeychainSecretProtector::Item& item) {
    return std::make_shared<KeychainSecretProtector>(item);
}

RemoteSyncSecretStores::RemoteSyncSecretStores(const DaemonPaths& paths, SecretStoreReport report,
                                               LegacySource legacy, const platform::WallClock* clock)
    : credential_(std::make_shared<RootOnlyFileSecretProtector>(paths.remoteSyncCredentialSecretFile,
                                                                legacyOf(legacy, credentialAccount), report)),
      deviceKey_(std::make_shared<RootOnlyFileSecretProtector>(paths.remoteSyncDeviceKeySecretFile,
                                                               legacyOf(legacy, deviceKeyAccount), report)),
      legacyCredentialFile_(paths.remoteSyncLegacyCredentialFile),
      credentialStore_(std::make_shared<RemoteSyncCredentialStore>(legacyCredentialFile_, paths.dataRoot, credential_)),
      deviceKeyStore_(std::make_shared<RemoteSyncDeviceKeyStore>(deviceKey_, clock != nullptr ? *clock : systemClock())) {
    credential_->prepare();
    deviceKey_->prepare();
}

}  // namespace norvale::daemon
