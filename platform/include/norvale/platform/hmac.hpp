#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace norvale::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// HMAC-SHA-256 (RFC 2104) of `message` under `key`, through OpenSSL's libcrypto; absent only when
// libcrypto cannot compute it (a broken installation without its default provider).
std::optional<Sha256Digest> hmacSha256(std::string_view key, std::string_view message);

}  // namespace norvale::platform
