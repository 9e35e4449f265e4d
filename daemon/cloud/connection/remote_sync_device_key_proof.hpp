#pragma once
// The device's P-256 signing key and the messages it signs for the cloud service: a proof with each
// token refresh and a pairing status check. Pure functions, safe from any thread.
//
// A private key travels as its raw 32-byte big-endian scalar; a public key as PEM (SubjectPublicKeyInfo
// in base64 lines of 64 characters between the "PUBLIC KEY" marker lines). A signature is ECDSA over
// SHA-256 in raw form (r then s, 32 bytes each) as 88 characters of standard base64.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/contracts/device_proof_labels.hpp"

namespace norvale::daemon {

struct DeviceKeyError {
    std::string code;  // "invalid_private_key", "key_generation_failed", "signing_failed"
    std::string message;
};

struct DeviceKeyPair {
    std::string privateKeyRaw;  // 32 bytes
    std::string publicKeyPem;
};

class RemoteDeviceProof {
public:
    RemoteDeviceProof() = delete;

    static constexpr std::string_view context = contracts::deviceProofLabel;
    static constexpr std::string_view pairingCheckContext = contracts::pairingCheckLabel;

    // A new random key whose public point has the smaller of the two possible y coordinates, so
    // that its x coordinate alone names it; keys that do not are drawn again.
    static std::expected<DeviceKeyPair, DeviceKeyError> createKeyPair();

    // context, line feed, the trimmed and lower-cased device id, line feed, the trimmed token.
    static std::string buildMessage(std::string_view deviceId, std::string_view refreshToken);
    static std::expected<std::string, DeviceKeyError> sign(std::string_view privateKeyRaw, std::string_view deviceId,
                                                           std::string_view refreshToken);

    // pairingCheckContext, line feed, `signedAt` in decimal.
    static std::string buildPairingCheckMessage(std::int64_t signedAt);
    static std::expected<std::string, DeviceKeyError> signPairingCheck(std::string_view privateKeyRaw,
                                                                       std::int64_t signedAt);

    // Signs the UTF-8 bytes of any message with the raw private key.
    static std::expected<std::string, DeviceKeyError> signMessage(std::string_view privateKeyRaw,
                                                                  std::string_view message);

    // The first 16 lower-case hex digits of SHA-256 over the trimmed PEM text.
    static std::string keyId(std::string_view publicKeyPem);
};

// Standard base64 with padding, no line breaks.
std::string encodeBase64(std::string_view bytes);
// Strict: only the standard alphabet, a length that is a multiple of 4, padding only at the end
// and unused bits zero; anything else gives none.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace norvale::daemon
