#include "cloud/connection/keychain_secret_protector.hpp"

namespace norvale::daemon {

std::expected<std::optional<std::string>, SecretProtectorError> KeychainSecretProtector::loadSecret() {
    return std::optional<std::string>();
}

std::expected<void, SecretProtectorError> KeychainSecretProtector::saveSecret(std::string_view) {
    return std::unexpected(SecretProtectorError{
        "keychain_unavailable", "the keychain " + item_.keychainPath + " is not available on this system"});
}

std::expected<void, SecretProtectorError> KeychainSecretProtector::deleteSecret() { return {}; }

}  // namespace norvale::daemon
