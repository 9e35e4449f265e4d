#include "cloud/connection/remote_sync_device_key_store.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "device_proof_verifier.hpp"
#include "../../support/fake_secret_protector.hpp"
#include "../../support/temporary_directory.hpp"
#include "cloud/connection/root_only_file_secret_protector.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using testing::FakeSecretProtector;

// 2025-12-14T08:00:00Z, 787392000 s after 2001-01-01.
const platform::WallTime morning{std::chrono::sys_days{std::chrono::December / 14 / 2025} + 8h};
constexpr double morningSinceReferenceDate = 787392000.0;

class RemoteSyncDeviceKeyStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSecretProtector> protector = std::make_shared<FakeSecretProtector>();
    platform::testing::FakeWallClock clock{morning};
    RemoteSyncDeviceKeyStore store{protector, clock};
};

TEST(RemoteSyncDeviceKeyRecordTest, GoldenTextReadsAndWritesExactly) {
    const std::string golden = R"({"createdAtUtc":787392000.5,"privateKeyRawBase64":"AQID","publicKeyPem":"PEM"})";
    const RemoteSyncDeviceKeyRecord record{.privateKeyRawBase64 = "AQID", .publicKeyPem = "PEM", .createdAtUtc = 787392000.5};
    EXPECT_EQ(decodeDeviceKeyRecord(golden).value(), record);
    EXPECT_EQ(encodeDeviceKeyRecord(record).value(), golden);
    EXPECT_FALSE(decodeDeviceKeyRecord(R"({"privateKeyRawBase64":"AQID","publicKeyPem":"PEM"})").has_value());
}

TEST_F(RemoteSyncDeviceKeyStoreTest, TheFirstProofCreatesAndSavesAKeyThatLaterProofsReuse) {
    EXPECT_EQ(store.load(), std::nullopt);
    const auto proof = signDeviceProof(&store, "Dev-1", "refresh-1");
    ASSERT_TRUE(proof.has_value());

    const auto saved = decodeDeviceKeyRecord(protector->secret.value()).value();
    EXPECT_EQ(saved.createdAtUtc, morningSinceReferenceDate);
    EXPECT_EQ(decodeBase64(saved.privateKeyRawBase64).value().size(), 32u);
    EXPECT_TRUE(fake_cloud::deviceSignatureIsValid(saved.publicKeyPem, RemoteDeviceProof::buildMessage("dev-1", "refresh-1"), *proof));

    clock.set(morning + 1h);
    EXPECT_EQ(store.loadOrCreate().value(), saved);
    EXPECT_EQ(store.load(), saved);
    const auto second = signDeviceProof(&store, "dev-1", "refresh-2");
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(fake_cloud::deviceSignatureIsValid(saved.publicKeyPem, RemoteDeviceProof::buildMessage("dev-1", "refresh-2"), *second));
    EXPECT_EQ(decodeDeviceKeyRecord(protector->secret.value()).value(), saved);
}

TEST_F(RemoteSyncDeviceKeyStoreTest, OnlyAMissingOrUnusableRecordIsReplaced) {
    const std::string zeroKey = encodeBase64(std::string(32, '\0'));
    struct Case {
        const char* name;
        std::optional<std::string> secret;
        bool failLoad;
        bool replaced;  // otherwise kept, and every proof is absent
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, true},
        {"unreadable secret", "{}", true, true},
        {"not a record", "{\"publicKeyPem\":", false, true},
        {"empty private key", R"({"createdAtUtc":1.0,"privateKeyRawBase64":"","publicKeyPem":"PEM"})", false, true},
        {"private key not base64", R"({"createdAtUtc":1.0,"privateKeyRawBase64":"%%not base64%%","publicKeyPem":"PEM"})", false, false},
        {"private key not a P-256 key", R"({"createdAtUtc":1.0,"privateKeyRawBase64":")" + zeroKey + R"(","publicKeyPem":"PEM"})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protector->secret = c.secret;
        protector->failLoad = c.failLoad;
        const auto record = store.loadOrCreate();
        ASSERT_TRUE(record.has_value());
        protector->failLoad = false;
        if (c.replaced) {
            EXPECT_EQ(record->createdAtUtc, morningSinceReferenceDate);
            EXPECT_EQ(protector->secret, encodeDeviceKeyRecord(*record).value());
            EXPECT_TRUE(signDeviceProof(&store, "dev", "token").has_value());
        } else {
            EXPECT_EQ(record->createdAtUtc, 1.0);
            EXPECT_EQ(protector->secret, c.secret);
            EXPECT_EQ(store.load(), record.value());
            EXPECT_EQ(signDeviceProof(&store, "dev", "token"), std::nullopt);
            EXPECT_EQ(protector->secret, c.secret);
        }
    }
}

TEST_F(RemoteSyncDeviceKeyStoreTest, AKeyThatCannotBeSavedIsForgottenAndTriedAgain) {
    protector->failSave = true;
    const auto failed = store.loadOrCreate();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, "write_failed");
    EXPECT_EQ(signDeviceProof(&store, "dev", "token"), std::nullopt);
    EXPECT_EQ(store.load(), std::nullopt);

    protector->failSave = false;
    EXPECT_TRUE(signDeviceProof(&store, "dev", "token").has_value());
    EXPECT_TRUE(store.load().has_value());
    EXPECT_EQ(signDeviceProof(nullptr, "dev", "token"), std::nullopt);
}

TEST(RemoteSyncDeviceKeyStoreConcurrencyTest, CallersAtTheSameTimeGetOneKey) {
    testing::TemporaryDirectory root;
    const auto protector = std::make_shared<RootOnlyFileSecretProtector>(root / "state/remote-sync-device-key.secret",
                                                                         nullptr, nullptr);
    platform::testing::FakeWallClock clock{morning};
    RemoteSyncDeviceKeyStore store(protector, clock);

    constexpr int callers = 8;
    std::vector<std::optional<RemoteSyncDeviceKeyRecord>> results(callers);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < callers; ++i) {
            threads.emplace_back([&, i] {
                if (auto record = store.loadOrCreate()) results[static_cast<std::size_t>(i)] = *record;
            });
        }
    }
    const auto stored = store.load();
    ASSERT_TRUE(stored.has_value());
    for (const auto& result : results) EXPECT_EQ(result, stored);
}

}  // namespace
}  // namespace norvale::daemon
