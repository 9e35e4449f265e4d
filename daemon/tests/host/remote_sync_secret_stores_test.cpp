#include "state/remote_sync_secret_stores.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "../support/fake_secret_protector.hpp"
#include "../support/temporary_directory.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "state_test_support.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using testing::FakeSecretProtector;
using testing::pathsUnder;
using testing::TemporaryDirectory;

class SecretStoresSetUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root to own the secret files";
        fs::create_directories(root / "state");
        fs::permissions(root / "state", fs::perms(0700));
    }

    // Builds the stores over the keychain items held in `keychain`, by account.
    RemoteSyncSecretStores build(const MonitoringOptions& options = {}) {
        return RemoteSyncSecretStores(
            pathsUnder(root.path(), options), [this](const SecretStoreEvent& event) { events.push_back(event); },
            [this](const KeychainSecretProtector::Item& item) -> std::shared_ptr<RemoteSyncSecretProtector> {
                EXPECT_EQ(item.service, "com.norvale.vantor.mr");
                EXPECT_EQ(item.keychainPath, "/Library/Keychains/System.keychain");
                auto& legacy = keychain[item.account];
                if (!legacy) legacy = std::make_shared<FakeSecretProtector>();
                return legacy;
            });
    }

    SecretStoreChecked presentFile(const fs::path& file) const {
        return {.path = file.string(), .exists = true, .fileMode = "0600", .directoryMode = "0700", .owner = 0};
    }

    TemporaryDirectory root;
    fs::path credential = root / "state/remote-sync-credential.secret";
    fs::path deviceKey = root / "state/remote-sync-device-key.secret";
    std::map<std::string, std::shared_ptr<FakeSecretProtector>> keychain;
    std::vector<SecretStoreEvent> events;
};

TEST_F(SecretStoresSetUpTest, AFreshMachineGetsOneCheckPerSecretCredentialFirst) {
    const RemoteSyncSecretStores stores = build();
    EXPECT_EQ(events, (std::vector<SecretStoreEvent>{
                          SecretStoreChecked{.path = credential.string(), .directoryMode = "0700"},
                          SecretStoreChecked{.path = deviceKey.string(), .directoryMode = "0700"}}));
    EXPECT_EQ(stores.credentialProtector()->fileURL(), credential);
    EXPECT_EQ(stores.deviceKeyProtector()->fileURL(), deviceKey);
    EXPECT_EQ(stores.legacyCredentialFile(), root / "state/remote-sync-credentials.bin");
    EXPECT_EQ(TemporaryDirectory::names(root / "state"), std::vector<std::string>{});
}

TEST_F(SecretStoresSetUpTest, ALooseOrForeignFileAndDirectoryAreTightenedAndReported) {
    MonitoringOptions options;
    options.remoteSyncCredentialSecretPath = "state/cloud/credential.secret";
    const fs::path file = root / "state/cloud/credential.secret";
    root.write("state/cloud/credential.secret", "credential");
    fs::permissions(file.parent_path(), fs::perms(0755));
    fs::permissions(file, fs::perms(0644));
    ASSERT_EQ(::chown(file.c_str(), 501, 20), 0);

    build(options);
    EXPECT_EQ(events, (std::vector<SecretStoreEvent>{
                          SecretStoreHardened{.path = file.parent_path().string(),
                                              .kind = "directory",
                                              .modeBefore = "0755",
                                              .modeAfter = "0700"},
                          SecretStoreHardened{.path = file.string(),
                                              .kind = "file",
                                              .modeBefore = "0644",
                                              .modeAfter = "0600",
                                              .ownerBefore = 501,
                                              .ownerAfter = 0},
                          presentFile(file),
                          SecretStoreChecked{.path = deviceKey.string(), .directoryMode = "0700"}}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, 20u);  // the group is left as it was
    EXPECT_EQ(TemporaryDirectory::read(file), "credential");
}

TEST_F(SecretStoresSetUpTest, SecretsStillInTheKeychainMoveIntoTheirFiles) {
    keychain["remote-sync"] = std::make_shared<FakeSecretProtector>(R"({"deviceId":"d-1"})");
    keychain["remote-sync-device-key"] = std::make_shared<FakeSecretProtector>("key-bytes");

    build();
    EXPECT_EQ(events, (std::vector<SecretStoreEvent>{
                          SecretStoreMigrated{.path = credential.string(), .copied = true, .legacyDeleted = true},
                          presentFile(credential),
                          SecretStoreMigrated{.path = deviceKey.string(), .copied = true, .legacyDeleted = true},
                          presentFile(deviceKey)}));
    EXPECT_EQ(TemporaryDirectory::read(credential), R"({"deviceId":"d-1"})");
    EXPECT_EQ(TemporaryDirectory::read(deviceKey), "key-bytes");
    EXPECT_FALSE(keychain["remote-sync"]->secret.has_value());
    EXPECT_FALSE(keychain["remote-sync-device-key"]->secret.has_value());
}

TEST_F(SecretStoresSetUpTest, AFileAlreadyThereWinsOverTheKeychainWhoseItemIsStillRemoved) {
    root.write("state/remote-sync-credential.secret", "current");
    fs::permissions(credential, fs::perms(0600));
    keychain["remote-sync"] = std::make_shared<FakeSecretProtector>("stale");
    keychain["remote-sync-device-key"] = std::make_shared<FakeSecretProtector>("key-bytes");
    keychain["remote-sync-device-key"]->failDelete = true;

    build();
    EXPECT_EQ(events, (std::vector<SecretStoreEvent>{
                          SecretStoreMigrated{.path = credential.string(), .copied = false, .legacyDeleted = true},
                          presentFile(credential),
                          SecretStoreMigrated{.path = deviceKey.string(),
                                              .copied = true,
                                              .legacyDeleted = false,
                                              .legacyDeleteError = "Keychain error 45: denied"},
                          presentFile(deviceKey)}));
    EXPECT_EQ(TemporaryDirectory::read(credential), "current");
    EXPECT_FALSE(keychain["remote-sync"]->secret.has_value());
}

TEST_F(SecretStoresSetUpTest, AnUnreadableKeychainMigratesNothingAndKeepsItsItem) {
    keychain["remote-sync"] = std::make_shared<FakeSecretProtector>("held");
    keychain["remote-sync"]->failLoad = true;

    build();
    EXPECT_EQ(events, (std::vector<SecretStoreEvent>{
                          SecretStoreChecked{.path = credential.string(), .directoryMode = "0700"},
                          SecretStoreChecked{.path = deviceKey.string(), .directoryMode = "0700"}}));
    EXPECT_EQ(keychain["remote-sync"]->secret, "held");
}

TEST_F(SecretStoresSetUpTest, TheCloudClientsStoresKeepTheirSecretsInTheirFiles) {
    root.write("state/remote-sync-credentials.bin", R"({"deviceId":"d-plain","accessToken":"a","refreshToken":"r"})");
    const platform::testing::FakeWallClock clock(platform::WallTime(std::chrono::seconds(978307200 + 100)));
    const RemoteSyncSecretStores stores(
        pathsUnder(root.path()), [](const SecretStoreEvent&) {}, nullptr, &clock);

    // The credential store takes the older plain file over into the credential's secret file.
    const auto adopted = stores.credentialStore()->load();
    ASSERT_TRUE(adopted.has_value());
    EXPECT_EQ(adopted->deviceId, "d-plain");
    EXPECT_FALSE(fs::exists(root / "state/remote-sync-credentials.bin"));
    const RemoteSyncCredentialRecord renewed{.deviceId = "d-2", .accessToken = "a2", .refreshToken = "r2"};
    ASSERT_TRUE(stores.credentialStore()->save(renewed).has_value());
    EXPECT_EQ(decodeCredentialRecord(TemporaryDirectory::read(credential)).value(), renewed);

    // The key store makes the device key in its own file, stamped by the given clock.
    const auto key = stores.deviceKeyStore()->loadOrCreate();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->createdAtUtc, 100.0);
    EXPECT_EQ(decodeDeviceKeyRecord(TemporaryDirectory::read(deviceKey)).value(), *key);
}

TEST(SystemKeychain, HoldsNoItemAndMovesNothing) {
    TemporaryDirectory root;
    std::vector<SecretStoreEvent> events;
    const RemoteSyncSecretStores stores(pathsUnder(root.path()),
                                        [&](const SecretStoreEvent& event) { events.push_back(event); },
                                        RemoteSyncSecretStores::systemKeychain);
    EXPECT_EQ(events.size(), 2u);
    for (const auto& event : events) EXPECT_TRUE(std::holds_alternative<SecretStoreChecked>(event));

    KeychainSecretProtector keychain({"com.norvale.vantor.mr", "remote-sync", "/Library/Keychains/System.keychain"});
    EXPECT_EQ(keychain.loadSecret().value(), std::nullopt);
    EXPECT_TRUE(keychain.deleteSecret().has_value());
    EXPECT_EQ(keychain.saveSecret("x").error().code, "keychain_unavailable");
}

}  // namespace
}  // namespace norvale::daemon
