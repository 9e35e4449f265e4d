#pragma once
// One holder of one secret of the cloud connection (the device credential or the device signing
// key). A secret is an opaque byte string that a protector never interprets.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon {

// Why a secret could not be read, stored or removed: a snake_case code and a readable message.
struct SecretProtectorError {
    std::string code;
    std::string message;
};

class RemoteSyncSecretProtector {
public:
    virtual ~RemoteSyncSecretProtector() = default;

    // The stored secret; none when nothing is stored.
    virtual std::expected<std::optional<std::string>, SecretProtectorError> loadSecret() = 0;

    // Stores `secret` in place of any previous one.
    virtual std::expected<void, SecretProtectorError> saveSecret(std::string_view secret) = 0;

    // Removes the secret; nothing stored counts as removed.
    virtual std::expected<void, SecretProtectorError> deleteSecret() = 0;
};

}  // namespace norvale::daemon
