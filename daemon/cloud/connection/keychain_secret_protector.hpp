#pragma once
// The legacy store of the two secrets: one generic-password item of a system keychain, where older
// installations kept them before the root-only files. This system has no such keychain, so the store
// never holds a secret and no tool is ever run for it: it is the file protectors' migration source,
// which a test replaces with a fake that does hold one.

#include <string>

#include "cloud/connection/remote_sync_secret_protector.hpp"

namespace norvale::daemon {

class KeychainSecretProtector final : public RemoteSyncSecretProtector {
public:
    // Names one item of one keychain file.
    struct Item {
        std::string service;
        std::string account;
        std::string keychainPath;

        bool operator==(const Item&) const = default;
    };

    explicit KeychainSecretProtector(Item item) : item_(std::move(item)) {}

    const Item& item() const { return item_; }

    // Always none: there is no item to find.
    std::expected<std::optional<std::string>, SecretProtectorError> loadSecret() override;
    // Always fails with "keychain_unavailable": nothing is ever stored in the legacy store.
    std::expected<void, SecretProtectorError> saveSecret(std::string_view secret) override;
    // Always succeeds: there is no item to remove.
    std::expected<void, SecretProtectorError> deleteSecret() override;

private:
    Item item_;
};

}  // namespace norvale::daemon
