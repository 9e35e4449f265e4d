#include "cloud/connection/remote_sync_device_key_proof.hpp"

#include <gtest/gtest.h>

#include "device_proof_verifier.hpp"

namespace norvale::daemon {
namespace {

using fake_cloud::deviceSignatureIsValid;

// The private scalar 0x0102...20 and its public key, worked out independently of the code under test.
const std::string fixedPrivateKey = [] {
    std::string raw;
    for (char byte = 1; byte <= 32; ++byte) raw += byte;
    return raw;
}();
const std::string fixedPublicKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEUVw9brnjlrkE0/7Kf1T9zQzB6Ze/\n"
    "N13KUVrQpsO0A19FNr46UPMY+/mlR1kCoiFQK+8NV+CMU7LMClbxfZ+TVA==\n"
    "-----END PUBLIC KEY-----";

std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

TEST(RemoteDeviceProofTest, MessagesHaveTheirExactBytes) {
    EXPECT_EQ(RemoteDeviceProof::context.size(), 23u);
    EXPECT_EQ(RemoteDeviceProof::pairingCheckContext.size(), 24u);
    EXPECT_EQ(RemoteDeviceProof::buildMessage("Dev-42", "Tok.en"), "norvale-device-proof-v1\x0a" "dev-42\x0a" "Tok.en");
    EXPECT_EQ(RemoteDeviceProof::buildPairingCheckMessage(1765699200123), "norvale-pairing-check-v1\x0a" "1765699200123");
    EXPECT_EQ(RemoteDeviceProof::buildPairingCheckMessage(-7), "norvale-pairing-check-v1\x0a-7");
    EXPECT_EQ(RemoteDeviceProof::buildPairingCheckMessage(0), "norvale-pairing-check-v1\x0a" "0");
}

TEST(RemoteDeviceProofTest, DeviceIdsDifferingInCaseOrBlanksGiveOneMessageTokensDifferingInCaseDoNot) {
    const std::string expected = RemoteDeviceProof::buildMessage("abc-def", "token");
    for (const char* id : {"ABC-DEF", "  abc-def", "abc-def\n", "\t Abc-Def \r\n"}) {
        EXPECT_EQ(RemoteDeviceProof::buildMessage(id, " token\n"), expected) << id;
    }
    EXPECT_NE(RemoteDeviceProof::buildMessage("abc-def", "Token"), expected);
    EXPECT_NE(RemoteDeviceProof::buildMessage("abc def", "token"), expected);
}

TEST(RemoteDeviceProofTest, SignaturesFromAFixedKeyPassTheServiceVerifierOnlyForTheirMessage) {
    const auto signature = RemoteDeviceProof::sign(fixedPrivateKey, "Dev-42", "refresh-1");
    ASSERT_TRUE(signature.has_value()) << signature.error().message;
    EXPECT_EQ(signature->size(), 88u);
    EXPECT_EQ(decodeBase64(*signature).value().size(), 64u);

    const std::string message = RemoteDeviceProof::buildMessage("dev-42", "refresh-1");
    EXPECT_TRUE(deviceSignatureIsValid(fixedPublicKeyPem, message, *signature));
    EXPECT_TRUE(deviceSignatureIsValid(fixedPublicKeyPem + "\n", message, *signature));
    EXPECT_FALSE(deviceSignatureIsValid(fixedPublicKeyPem, RemoteDeviceProof::buildMessage("dev-42", "refresh-2"), *signature));
    EXPECT_FALSE(deviceSignatureIsValid(fixedPublicKeyPem, message + "\n", *signature));

    const auto check = RemoteDeviceProof::signPairingCheck(fixedPrivateKey, 1765699200);
    ASSERT_TRUE(check.has_value());
    EXPECT_TRUE(deviceSignatureIsValid(fixedPublicKeyPem, RemoteDeviceProof::buildPairingCheckMessage(1765699200), *check));
    EXPECT_FALSE(deviceSignatureIsValid(fixedPublicKeyPem, RemoteDeviceProof::buildPairingCheckMessage(1765699201), *check));
}

TEST(RemoteDeviceProofTest, TheVerifierRefusesMalformedSignaturesAndOtherKeys) {
    const std::string message = RemoteDeviceProof::buildMessage("dev-42", "refresh-1");
    const std::string good = RemoteDeviceProof::sign(fixedPrivateKey, "dev-42", "refresh-1").value();
    std::string flipped = decodeBase64(good).value();
    flipped[40] = static_cast<char>(flipped[40] ^ 0x01);
    const auto other = RemoteDeviceProof::createKeyPair().value();

    EXPECT_FALSE(deviceSignatureIsValid(fixedPublicKeyPem, message, encodeBase64(flipped)));
    EXPECT_FALSE(deviceSignatureIsValid(other.publicKeyPem, message, good));
    EXPECT_FALSE(deviceSignatureIsValid(fixedPublicKeyPem, message, good.substr(0, 84)));        // 60 bytes
    EXPECT_FALSE(deviceSignatureIsValid(fixedPublicKeyPem, message, good.substr(0, 87) + "\n"));  // not base64
    EXPECT_FALSE(deviceSignatureIsValid(fixedPublicKeyPem, message, " " + good.substr(1)));
    EXPECT_FALSE(deviceSignatureIsValid("not a key", message, good));
}

TEST(RemoteDeviceProofTest, PrivateKeysThatAreNotP256ScalarsAreRefused) {
    const std::string order = fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    std::string belowOrder = order;
    belowOrder.back() = static_cast<char>(0x50);
    struct Case {
        const char* name;
        std::string raw;
        bool valid;
    };
    const Case cases[] = {
        {"fixed key", fixedPrivateKey, true},
        {"one below the order", belowOrder, true},
        {"the order itself", order, false},
        {"all ones", std::string(32, '\xff'), false},
        {"zero", std::string(32, '\0'), false},
        {"31 bytes", fixedPrivateKey.substr(1), false},
        {"33 bytes", fixedPrivateKey + "\x01", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const auto signature = RemoteDeviceProof::sign(c.raw, "dev", "token");
        EXPECT_EQ(signature.has_value(), c.valid) << c.name;
        if (!signature) {
            EXPECT_EQ(signature.error().code, "invalid_private_key") << c.name;
        }
    }
}

TEST(RemoteDeviceProofTest, NewKeysAreCompactAndSignForTheirOwnPublicKey) {
    // (p - 1) / 2 of the P-256 field: a compact key's y is at most this.
    const std::string halfPrime = fromHex("7fffffff800000008000000000000000000000007fffffffffffffffffffffff");
    for (int round = 0; round < 16; ++round) {
        const auto pair = RemoteDeviceProof::createKeyPair();
        ASSERT_TRUE(pair.has_value()) << pair.error().message;
        EXPECT_EQ(pair->privateKeyRaw.size(), 32u);

        const std::string_view pem = pair->publicKeyPem;
        ASSERT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
        ASSERT_TRUE(pem.ends_with("\n-----END PUBLIC KEY-----"));
        const std::string_view body = pem.substr(27, pem.size() - 27 - 25);
        ASSERT_EQ(body.size(), 64u + 1 + 60u);  // 91 DER bytes in base64: one full line and the rest
        ASSERT_EQ(body[64], '\n');
        const std::string der = decodeBase64(std::string(body.substr(0, 64)) + std::string(body.substr(65))).value();
        ASSERT_EQ(der.size(), 91u);
        EXPECT_LE(der.substr(59), halfPrime);  // the point's y, the last 32 bytes

        const auto signature = RemoteDeviceProof::sign(pair->privateKeyRaw, "dev", "token");
        ASSERT_TRUE(signature.has_value());
        EXPECT_TRUE(deviceSignatureIsValid(pem, RemoteDeviceProof::buildMessage("dev", "token"), *signature));
    }
}

TEST(RemoteDeviceProofTest, KeyIdIsTheShortDigestOfTheTrimmedPem) {
    EXPECT_EQ(RemoteDeviceProof::keyId(fixedPublicKeyPem), "a5e73e856719b523");
    EXPECT_EQ(RemoteDeviceProof::keyId(fixedPublicKeyPem + "\n"), "a5e73e856719b523");
    EXPECT_EQ(RemoteDeviceProof::keyId("  \n" + fixedPublicKeyPem + "\r\n"), "a5e73e856719b523");
    EXPECT_NE(RemoteDeviceProof::keyId(RemoteDeviceProof::createKeyPair().value().publicKeyPem), "a5e73e856719b523");
}

TEST(Base64Test, EncodesWithPaddingAndDecodesOnlyStrictText) {
    const std::pair<std::string, std::string> pairs[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [plain, encoded] : pairs) {
        EXPECT_EQ(encodeBase64(plain), encoded);
        EXPECT_EQ(decodeBase64(encoded), plain) << encoded;
    }
    for (const char* bad : {"Zg=", "Zg", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "====", " Zg==", "Zm9v\n", "Zm-_", "Zm9v====", "!!!!"}) {
        EXPECT_EQ(decodeBase64(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace norvale::daemon
