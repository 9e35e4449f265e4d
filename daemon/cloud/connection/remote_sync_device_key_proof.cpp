#include "cloud/connection/remote_sync_device_key_proof.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include "norvale/contracts/ascii_text.hpp"

namespace norvale::daemon {
namespace {

constexpr std::size_t scalarBytes = 32;
constexpr std::size_t uncompressedPointBytes = 1 + 2 * scalarBytes;
// Each draw has about even odds of the smaller y, so running out of draws means a broken library.
constexpr int maxKeyDraws = 128;

template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* value) const { Free(value); }
};
using Bn = std::unique_ptr<BIGNUM, Freer<BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Freer<BN_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Freer<EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Freer<EC_POINT_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG_free>>;

DeviceKeyError invalidKey(std::string message) { return {"invalid_private_key", std::move(message)}; }

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A key pair rebuilt from its private scalar, with its public point in uncompressed form.
struct SigningKey {
    Pkey key;
    std::array<unsigned char, uncompressedPointBytes> publicPoint{};
    bool hasSmallerY = false;
};

std::expected<SigningKey, DeviceKeyError> signingKeyFromRaw(std::string_view raw) {
    if (raw.size() != scalarBytes) return std::unexpected(invalidKey("a private key is 32 bytes"));
    const BnCtx ctx(BN_CTX_new());
    const Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    const Bn scalar(BN_bin2bn(bytes(raw), static_cast<int>(raw.size()), nullptr));
    if (!ctx || !group || !scalar) return std::unexpected(invalidKey("out of memory"));
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        return std::unexpected(invalidKey("the private key is not below the group order or is zero"));
    }

    SigningKey result;
    const Point point(EC_POINT_new(group.get()));
    if (!point || EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, result.publicPoint.data(),
                           result.publicPoint.size(), ctx.get()) != uncompressedPointBytes) {
        return std::unexpected(invalidKey("the public point cannot be computed"));
    }

    // The point (x, y) and (x, p - y) share x; the form named by x alone takes the smaller y.
    const Bn prime(BN_new());
    const Bn y(BN_bin2bn(result.publicPoint.data() + 1 + scalarBytes, scalarBytes, nullptr));
    const Bn otherY(BN_new());
    if (!prime || !y || !otherY || EC_GROUP_get_curve(group.get(), prime.get(), nullptr, nullptr, ctx.get()) != 1 ||
        BN_sub(otherY.get(), prime.get(), y.get()) != 1) {
        return std::unexpected(invalidKey("the public point cannot be computed"));
    }
    result.hasSmallerY = BN_cmp(y.get(), otherY.get()) <= 0;

    const ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, result.publicPoint.data(),
                                         result.publicPoint.size()) != 1) {
        return std::unexpected(invalidKey("the key parameters cannot be built"));
    }
    const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    const PkeyCtx keyCtx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !keyCtx || EVP_PKEY_fromdata_init(keyCtx.get()) != 1 ||
        EVP_PKEY_fromdata(keyCtx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return std::unexpected(invalidKey("the key cannot be built"));
    }
    result.key.reset(key);
    return result;
}

std::optional<std::string> pemOf(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) return std::nullopt;
    const std::string base64 = encodeBase64(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    std::string pem = "-----BEGIN PUBLIC KEY-----\n";
    for (std::size_t offset = 0; offset < base64.size(); offset += 64) {
        pem += base64.substr(offset, 64);
        pem += '\n';
    }
    pem += "-----END PUBLIC KEY-----";
    return pem;
}


std::string_view trimmed(std::string_view text) {
    while (!text.empty() && contracts::ascii::isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && contracts::ascii::isBlank(text.back())) text.remove_suffix(1);
    return text;
}

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    const auto at = base64Alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string encodeBase64(std::string_view input) {
    std::string out;
    out.reserve((input.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < input.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, input.size() - i);
        std::uint32_t chunk = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            chunk = (chunk << 8) | (k < n ? static_cast<unsigned char>(input[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= n ? base64Alphabet[(chunk >> (18 - 6 * k)) & 0x3f] : '=';
        }
    }
    return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        std::uint32_t chunk = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                ++padding;
                chunk <<= 6;
                continue;
            }
            const int value = base64Value(c);
            if (value < 0 || padding > 0) return std::nullopt;  // bad character, or data after padding
            chunk = (chunk << 6) | static_cast<std::uint32_t>(value);
        }
        // The bits that padding leaves unused must be zero, so every text has one decoding.
        if ((padding == 1 && (chunk & 0xff) != 0) || (padding == 2 && (chunk & 0xffff) != 0)) return std::nullopt;
        for (std::size_t k = 0; k < 3 - padding; ++k) out += static_cast<char>((chunk >> (16 - 8 * k)) & 0xff);
    }
    return out;
}

std::expected<DeviceKeyPair, DeviceKeyError> RemoteDeviceProof::createKeyPair() {
    for (int draw = 0; draw < maxKeyDraws; ++draw) {
        const Pkey generated(EVP_EC_gen(SN_X9_62_prime256v1));
        BIGNUM* scalar = nullptr;
        if (!generated || EVP_PKEY_get_bn_param(generated.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1) {
            return std::unexpected(DeviceKeyError{"key_generation_failed", "a P-256 key cannot be generated"});
        }
        const Bn owned(scalar);
        std::string raw(scalarBytes, '\0');
        if (BN_bn2binpad(owned.get(), reinterpret_cast<unsigned char*>(raw.data()), scalarBytes) != scalarBytes) {
            return std::unexpected(DeviceKeyError{"key_generation_failed", "the private key does not fit 32 bytes"});
        }
        auto key = signingKeyFromRaw(raw);
        if (!key) return std::unexpected(DeviceKeyError{"key_generation_failed", key.error().message});
        if (!key->hasSmallerY) continue;
        auto pem = pemOf(key->key.get());
        if (!pem) return std::unexpected(DeviceKeyError{"key_generation_failed", "the public key cannot be encoded"});
        return DeviceKeyPair{std::move(raw), std::move(*pem)};
    }
    return std::unexpected(DeviceKeyError{"key_generation_failed", "no compact key was drawn"});
}

std::string RemoteDeviceProof::buildMessage(std::string_view deviceId, std::string_view refreshToken) {
    std::string id(trimmed(deviceId));
    for (char& c : id) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string message(context);
    message += '\n';
    message += id;
    message += '\n';
    message += trimmed(refreshToken);
    return message;
}

std::string RemoteDeviceProof::buildPairingCheckMessage(std::int64_t signedAt) {
    std::string message(pairingCheckContext);
    message += '\n';
    message += std::to_string(signedAt);
    return message;
}

std::expected<std::string, DeviceKeyError> RemoteDeviceProof::sign(std::string_view privateKeyRaw,
                                                                   std::string_view deviceId,
                                                                   std::string_view refreshToken) {
    return signMessage(privateKeyRaw, buildMessage(deviceId, refreshToken));
}

std::expected<std::string, DeviceKeyError> RemoteDeviceProof::signPairingCheck(std::string_view privateKeyRaw,
                                                                               std::int64_t signedAt) {
    return signMessage(privateKeyRaw, buildPairingCheckMessage(signedAt));
}

std::expected<std::string, DeviceKeyError> RemoteDeviceProof::signMessage(std::string_view privateKeyRaw,
                                                                          std::string_view message) {
    auto key = signingKeyFromRaw(privateKeyRaw);
    if (!key) return std::unexpected(key.error());
    const auto failed = [] { return std::unexpected(DeviceKeyError{"signing_failed", "the message cannot be signed"}); };

    const MdCtx md(EVP_MD_CTX_new());
    std::size_t derLength = 0;
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key->key.get()) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &derLength, bytes(message), message.size()) != 1) {
        return failed();
    }
    std::string der(derLength, '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &derLength, bytes(message),
                       message.size()) != 1) {
        return failed();
    }
    const unsigned char* cursor = bytes(der);
    const EcdsaSig signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength)));
    if (!signature) return failed();
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(signature.get(), &r, &s);
    std::string rawSignature(2 * scalarBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(rawSignature.data());
    if (BN_bn2binpad(r, out, scalarBytes) != scalarBytes || BN_bn2binpad(s, out + scalarBytes, scalarBytes) != scalarBytes) {
        return failed();
    }
    return encodeBase64(rawSignature);
}

std::string RemoteDeviceProof::keyId(std::string_view publicKeyPem) {
    const std::string_view text = trimmed(publicKeyPem);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    constexpr std::string_view hex = "0123456789abcdef";
    std::string id;
    for (std::size_t i = 0; i < 8; ++i) {
        id += hex[digest[i] >> 4];
        id += hex[digest[i] & 0x0f];
    }
    return id;
}

}  // namespace norvale::daemon
