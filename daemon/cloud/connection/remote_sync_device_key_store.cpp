#include "cloud/connection/remote_sync_device_key_store.hpp"

#include <chrono>

#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

constexpr contracts::coding::Style deviceKeyRecordStyle{.keys = contracts::coding::KeyForm::fieldName,
                                               .layout = contracts::coding::TextLayout::compact};

// 2001-01-01T00:00:00Z, the origin of the stored times.
constexpr std::chrono::sys_seconds referenceDate{std::chrono::seconds(978307200)};

double secondsSinceReferenceDate(platform::WallTime time) {
    return std::chrono::duration<double>(time - referenceDate).count();
}

}  // namespace

std::expected<std::string, contracts::coding::CodingError> encodeDeviceKeyRecord(const RemoteSyncDeviceKeyRecord& record) {
    return contracts::coding::Encoder(deviceKeyRecordStyle).encode(record);
}

std::expected<RemoteSyncDeviceKeyRecord, contracts::coding::CodingError> decodeDeviceKeyRecord(std::string_view text) {
    return contracts::coding::Decoder(deviceKeyRecordStyle).decode<RemoteSyncDeviceKeyRecord>(text);
}

RemoteSyncDeviceKeyStore::RemoteSyncDeviceKeyStore(std::shared_ptr<RemoteSyncSecretProtector> protector,
                                                   const platform::WallClock& clock)
    : protector_(std::move(protector)), clock_(clock) {}

std::optional<RemoteSyncDeviceKeyRecord> RemoteSyncDeviceKeyStore::load() {
    std::lock_guard lock(mutex_);
    return loadLocked();
}

std::optional<RemoteSyncDeviceKeyRecord> RemoteSyncDeviceKeyStore::loadLocked() {
    const auto secret = protector_->loadSecret();
    if (!secret || !*secret) return std::nullopt;
    auto record = decodeDeviceKeyRecord(**secret);
    if (!record || record->privateKeyRawBase64.empty()) return std::nullopt;
    return *record;
}

std::expected<RemoteSyncDeviceKeyRecord, SecretProtectorError> RemoteSyncDeviceKeyStore::loadOrCreate() {
    std::lock_guard lock(mutex_);
    if (auto stored = loadLocked()) return *stored;

    auto pair = RemoteDeviceProof::createKeyPair();
    if (!pair) return std::unexpected(SecretProtectorError{pair.error().code, pair.error().message});
    RemoteSyncDeviceKeyRecord record{.privateKeyRawBase64 = encodeBase64(pair->privateKeyRaw),
                                     .publicKeyPem = std::move(pair->publicKeyPem),
                                     .createdAtUtc = secondsSinceReferenceDate(clock_.now())};
    const auto encoded = encodeDeviceKeyRecord(record);
    if (!encoded) return std::unexpected(SecretProtectorError{"encoding_failed", encoded.error().message});
    if (auto saved = protector_->saveSecret(*encoded); !saved) return std::unexpected(saved.error());
    return record;
}

std::optional<std::string> signDeviceProof(RemoteSyncDeviceKeyStore* store, std::string_view deviceId,
                                           std::string_view refreshToken) {
    if (store == nullptr) return std::nullopt;
    const auto record = store->loadOrCreate();
    if (!record) return std::nullopt;
    const auto privateKey = decodeBase64(record->privateKeyRawBase64);
    if (!privateKey) return std::nullopt;
    auto signature = RemoteDeviceProof::sign(*privateKey, deviceId, refreshToken);
    if (!signature) return std::nullopt;
    return *signature;
}

}  // namespace norvale::daemon
