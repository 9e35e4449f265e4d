#include "cloud/connection/remote_sync_credential_store.hpp"

#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {
namespace {

// A credential is a few hundred bytes; anything far larger is not one.
constexpr std::size_t maxPlainFileBytes = 1024 * 1024;

std::filesystem::path plainFilePath(const std::filesystem::path& credentialFilePath,
                                    const std::filesystem::path& dataRootPath) {
    return credentialFilePath.is_absolute() ? credentialFilePath : dataRootPath / credentialFilePath;
}

}  // namespace

RemoteSyncCredentialStore::RemoteSyncCredentialStore(const std::filesystem::path& credentialFilePath,
                                                     const std::filesystem::path& dataRootPath,
                                                     std::shared_ptr<RemoteSyncSecretProtector> protector)
    : plainFile_(plainFilePath(credentialFilePath, dataRootPath)), protector_(std::move(protector)) {}

std::optional<RemoteSyncCredentialRecord> RemoteSyncCredentialStore::load() {
    std::lock_guard lock(mutex_);
    if (auto secret = protector_->loadSecret(); secret && *secret) {
        if (auto record = decodeCredentialRecord(**secret)) return *record;
    }
    return adoptPlainFileLocked();
}

std::optional<RemoteSyncCredentialRecord> RemoteSyncCredentialStore::adoptPlainFileLocked() {
    const auto text = platform::readWholeFile(plainFile_, maxPlainFileBytes);
    if (!text) return std::nullopt;
    auto record = decodeCredentialRecord(*text);
    if (!record) return std::nullopt;
    const auto encoded = encodeCredentialRecord(*record);
    if (!encoded) return *record;
    // The plain file is the only copy until the secret is written.
    if (!protector_->saveSecret(*encoded)) return *record;
    (void)platform::removeFile(plainFile_);
    return *record;
}

std::expected<void, SecretProtectorError> RemoteSyncCredentialStore::save(const RemoteSyncCredentialRecord& record) {
    std::lock_guard lock(mutex_);
    const auto encoded = encodeCredentialRecord(record);
    if (!encoded) return std::unexpected(SecretProtectorError{"encoding_failed", encoded.error().message});
    if (auto saved = protector_->saveSecret(*encoded); !saved) return saved;
    (void)platform::removeFile(plainFile_);
    return {};
}

void RemoteSyncCredentialStore::remove() {
    std::lock_guard lock(mutex_);
    (void)protector_->deleteSecret();
    (void)platform::removeFile(plainFile_);
}

}  // namespace norvale::daemon
