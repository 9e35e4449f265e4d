#pragma once
// Keeps the device credential as a secret, through a protector. An older installation kept it in a
// plain file; the first load that finds no usable secret takes that file over (stores it as the
// secret, then removes it).

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "cloud/connection/remote_sync_credential_record.hpp"
#include "cloud/connection/remote_sync_secret_protector.hpp"

namespace norvale::daemon {

class RemoteSyncCredentialStore {
public:
    // The legacy plain file is `credentialFilePath` when absolute, else under `dataRootPath`.
    RemoteSyncCredentialStore(const std::filesystem::path& credentialFilePath, const std::filesystem::path& dataRootPath,
                              std::shared_ptr<RemoteSyncSecretProtector> protector);

    const std::filesystem::path& fileURL() const { return plainFile_; }

    // The stored credential; none when there is none or it cannot be read. Never fails.
    std::optional<RemoteSyncCredentialRecord> load();

    // Stores `record` as the secret and removes the legacy plain file.
    std::expected<void, SecretProtectorError> save(const RemoteSyncCredentialRecord& record);

    // Removes the secret and the legacy plain file; failures are ignored.
    void remove();

private:
    std::optional<RemoteSyncCredentialRecord> adoptPlainFileLocked();

    const std::filesystem::path plainFile_;
    const std::shared_ptr<RemoteSyncSecretProtector> protector_;
    // One operation at a time, so an adoption and a save cannot interleave. The protector never
    // calls back into the store.
    std::mutex mutex_;
};

}  // namespace norvale::daemon
