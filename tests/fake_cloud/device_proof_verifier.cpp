#include "device_proof_verifier.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <optional>
#include <string>

namespace norvale::fake_cloud {
namespace {

template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* value) const { Free(value); }
};

// Strict standard base64: whole quads, padding only at the end, nothing else. OpenSSL's block
// decoder accepts blanks and counts padding as zero bytes, so both are checked here first.
std::optional<std::string> decodeStrictBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!alphabet) return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

struct OpenSslFree {
    void operator()(unsigned char* value) const { OPENSSL_free(value); }
};

}  // namespace

bool deviceSignatureIsValid(std::string_view publicKeyPem, std::string_view message, std::string_view signatureBase64) {
    const auto raw = decodeStrictBase64(signatureBase64);
    if (!raw || raw->size() != 64) return false;

    const std::unique_ptr<BIO, Freer<BIO_free>> pemBio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    if (!pemBio) return false;
    const std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>> key(PEM_read_bio_PUBKEY(pemBio.get(), nullptr, nullptr, nullptr));
    if (!key || !EVP_PKEY_is_a(key.get(), "EC") || EVP_PKEY_get_bits(key.get()) != 256) return false;

    const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
    const std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG_free>> signature(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
    if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(signature.get(), &der);
    if (derLength <= 0) return false;
    const std::unique_ptr<unsigned char, OpenSslFree> ownedDer(der);

    const std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>> md(EVP_MD_CTX_new());
    return md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(derLength),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace norvale::fake_cloud
