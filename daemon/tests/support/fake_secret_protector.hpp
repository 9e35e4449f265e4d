#pragma once
// Test support: a legacy secret store that holds at most one secret in memory, and can be told to
// fail its reads, its writes or its deletions.

#include <optional>
#include <string>

#include "cloud/connection/remote_sync_secret_protector.hpp"

namespace norvale::daemon::testing {

class FakeSecretProtector final : public RemoteSyncSecretProtector {
public:
    explicit FakeSecretProtector(std::optional<std::string> secret = std::nullopt) : secret(std::move(secret)) {}

    std::expected<std::optional<std::string>, SecretProtectorError> loadSecret() override {
        ++loads;
        if (failLoad) return std::unexpected(SecretProtectorError{"keychain_error", "Keychain error 51: locked"});
        return secret;
    }
    std::expected<void, SecretProtectorError> saveSecret(std::string_view value) override {
        if (failSave) return std::unexpected(SecretProtectorError{"write_failed", "No space left on device"});
        secret = std::string(value);
        return {};
    }
    std::expected<void, SecretProtectorError> deleteSecret() override {
        ++deletes;
        if (failDelete) return std::unexpected(SecretProtectorError{"keychain_error", "Keychain error 45: denied"});
        secret.reset();
        return {};
    }

    std::optional<std::string> secret;
    bool failLoad = false;
    bool failDelete = false;
    bool failSave = false;
    int loads = 0;
    int deletes = 0;
};

}  // namespace norvale::daemon::testing
