#pragma once
// The device's signing key, kept as a secret through a protector and created on first use. The key
// is never rotated: a new one is made only when no usable record is stored.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/connection/remote_sync_device_key_proof.hpp"
#include "cloud/connection/remote_sync_secret_protector.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

// The stored key: one line of JSON with the field names as keys; the time in seconds (with
// fraction) since 2001-01-01T00:00:00Z.
struct RemoteSyncDeviceKeyRecord {
    std::string privateKeyRawBase64{};  // base64 of the raw 32-byte private key
    std::string publicKeyPem{};
    double createdAtUtc = 0;

    bool operator==(const RemoteSyncDeviceKeyRecord&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = RemoteSyncDeviceKeyRecord;
        return record<R>(required("privateKeyRawBase64", &R::privateKeyRawBase64),
                         required("publicKeyPem", &R::publicKeyPem), required("createdAtUtc", &R::createdAtUtc));
    }
};

std::expected<std::string, contracts::coding::CodingError> encodeDeviceKeyRecord(const RemoteSyncDeviceKeyRecord& record);
std::expected<RemoteSyncDeviceKeyRecord, contracts::coding::CodingError> decodeDeviceKeyRecord(std::string_view text);

class RemoteSyncDeviceKeyStore {
public:
    // `clock` stamps new keys and must outlive the store.
    RemoteSyncDeviceKeyStore(std::shared_ptr<RemoteSyncSecretProtector> protector, const platform::WallClock& clock);

    // The stored record; none when the secret cannot be read, is missing, does not decode or holds an
    // empty private key. A private key that is not valid base64 or not a valid key still loads (it
    // is not replaced; signing with it fails).
    std::optional<RemoteSyncDeviceKeyRecord> load();

    // The stored record, or a new key saved in its place. Callers at the same time get one key.
    // Fails when a new key cannot be made or saved; the new key is then forgotten.
    std::expected<RemoteSyncDeviceKeyRecord, SecretProtectorError> loadOrCreate();

private:
    std::optional<RemoteSyncDeviceKeyRecord> loadLocked();

    const std::shared_ptr<RemoteSyncSecretProtector> protector_;
    const platform::WallClock& clock_;
    // One operation at a time, held across the load and the save so that two first callers cannot
    // make two keys. The protector never calls back into the store.
    std::mutex mutex_;
};

// The signed proof for one token refresh, with the stored key (made first when there is none).
// None without a store, when no key can be had, or when the stored key cannot sign: the refresh is
// then sent without a proof.
std::optional<std::string> signDeviceProof(RemoteSyncDeviceKeyStore* store, std::string_view deviceId,
                                           std::string_view refreshToken);

}  // namespace norvale::daemon
