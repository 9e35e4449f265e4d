#include "cloud/connection/remote_sync_credential_store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../../support/fake_secret_protector.hpp"
#include "../../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using testing::FakeSecretProtector;
using testing::TemporaryDirectory;

const RemoteSyncCredentialRecord fullRecord{.deviceId = "dev-1",
                                            .accessToken = "access",
                                            .accessTokenExpiresAtUtc = 787305600.125,
                                            .refreshToken = "refresh",
                                            .refreshTokenExpiresAtUtc = 789897600.5,
                                            .enrolledAtUtc = 787302000.0,
                                            .lastRefreshedAtUtc = 787304000.75};
const RemoteSyncCredentialRecord bareRecord{.deviceId = "dev-2", .accessToken = "a2", .refreshToken = "r2"};

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RemoteSyncCredentialRecordTest, GoldenTextWithReferenceDateTimesReadsAndWritesExactly) {
    // 787305600 s after 2001-01-01 is 2025-12-13T08:00:00Z.
    const std::string golden =
        R"({"accessToken":"access","accessTokenExpiresAtUtc":787305600.125,"deviceId":"dev-1",)"
        R"("enrolledAtUtc":787302000.0,"lastRefreshedAtUtc":787304000.75,"refreshToken":"refresh",)"
        R"("refreshTokenExpiresAtUtc":789897600.5})";
    EXPECT_EQ(decodeCredentialRecord(golden).value(), fullRecord);
    EXPECT_EQ(encodeCredentialRecord(fullRecord).value(), golden);

    // Absent times are left out, never written as null; unknown keys are ignored when read.
    EXPECT_EQ(encodeCredentialRecord(bareRecord).value(), R"({"accessToken":"a2","deviceId":"dev-2","refreshToken":"r2"})");
    EXPECT_EQ(decodeCredentialRecord(R"({"accessToken":"a2","deviceId":"dev-2","refreshToken":"r2","extra":[1]})").value(),
              bareRecord);
}

TEST(RemoteSyncCredentialRecordTest, TextsThatAreNotACredentialAreRefused) {
    for (const char* text : {
             R"({"accessToken":"a","refreshToken":"r"})",                      // no device id
             R"({"deviceId":"d","accessToken":"a","refreshToken":null})",      // null token
             R"({"deviceId":"d","accessToken":"a","refreshToken":"r","enrolledAtUtc":"2025-01-01"})",
             "[]",
             "not json",
         }) {
        EXPECT_FALSE(decodeCredentialRecord(text).has_value()) << text;
    }
}

class RemoteSyncCredentialStoreTest : public ::testing::Test {
protected:
    TemporaryDirectory root;
    std::shared_ptr<FakeSecretProtector> protector = std::make_shared<FakeSecretProtector>();
    RemoteSyncCredentialStore store{"state/remote-sync-credentials.bin", root.path(), protector};
    fs::path plainFile = root / "state/remote-sync-credentials.bin";
};

TEST_F(RemoteSyncCredentialStoreTest, SavedRecordsLoadEqualAndReplaceThePlainFile) {
    EXPECT_EQ(store.fileURL(), plainFile);
    EXPECT_EQ(store.load(), std::nullopt);
    for (const auto& record : {fullRecord, bareRecord}) {
        writeFile(plainFile, "stale");
        ASSERT_TRUE(store.save(record).has_value());
        EXPECT_EQ(store.load(), record);
        EXPECT_FALSE(fs::exists(plainFile));
    }
    EXPECT_EQ(protector->secret.value().find("null"), std::string::npos);
}

TEST_F(RemoteSyncCredentialStoreTest, AnAbsolutePlainFilePathIsKeptAsItIs) {
    RemoteSyncCredentialStore absolute("/var/db/elsewhere.bin", root.path(), protector);
    EXPECT_EQ(absolute.fileURL(), fs::path("/var/db/elsewhere.bin"));
}

TEST_F(RemoteSyncCredentialStoreTest, LoadTakesOverAValidPlainFileOnlyWhenNoUsableSecretExists) {
    const std::string plainText = encodeCredentialRecord(fullRecord).value();
    const std::string secretText = encodeCredentialRecord(bareRecord).value();
    struct Case {
        const char* name;
        std::optional<std::string> secret;
        bool failLoad;
        std::optional<std::string> plain;
        bool failSave;
        std::optional<RemoteSyncCredentialRecord> loaded;
        std::optional<std::string> secretAfter;
        bool plainKept;
    };
    const Case cases[] = {
        {"valid secret wins, plain file untouched", secretText, false, plainText, false, bareRecord, secretText, true},
        {"undecodable secret: plain adopted", "{\"deviceId\":", false, plainText, false, fullRecord, plainText, false},
        {"no secret: plain adopted", std::nullopt, false, plainText, false, fullRecord, plainText, false},
        {"unreadable secret: plain adopted", secretText, true, plainText, false, fullRecord, plainText, false},
        {"failing write keeps the plain file", std::nullopt, false, plainText, true, fullRecord, std::nullopt, true},
        {"undecodable plain file: nothing", std::nullopt, false, "garbage", false, std::nullopt, std::nullopt, true},
        {"nothing anywhere", std::nullopt, false, std::nullopt, false, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protector->secret = c.secret;
        protector->failLoad = c.failLoad;
        protector->failSave = c.failSave;
        fs::remove(plainFile);
        if (c.plain) writeFile(plainFile, *c.plain);

        EXPECT_EQ(store.load(), c.loaded);
        EXPECT_EQ(protector->secret, c.secretAfter);
        EXPECT_EQ(fs::exists(plainFile), c.plainKept);
    }
}

TEST_F(RemoteSyncCredentialStoreTest, SaveFailsWhenTheProtectorCannotWriteAndKeepsThePlainFile) {
    writeFile(plainFile, encodeCredentialRecord(fullRecord).value());
    protector->failSave = true;
    const auto saved = store.save(bareRecord);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, "write_failed");
    EXPECT_TRUE(fs::exists(plainFile));
}

TEST_F(RemoteSyncCredentialStoreTest, RemoveDeletesTheSecretAndThePlainFileEvenWhenOneFails) {
    protector->secret = encodeCredentialRecord(bareRecord).value();
    writeFile(plainFile, encodeCredentialRecord(fullRecord).value());
    store.remove();
    EXPECT_FALSE(protector->secret.has_value());
    EXPECT_FALSE(fs::exists(plainFile));
    EXPECT_EQ(store.load(), std::nullopt);

    protector->secret = "kept";
    protector->failDelete = true;
    writeFile(plainFile, encodeCredentialRecord(fullRecord).value());
    store.remove();
    EXPECT_EQ(protector->secret, "kept");
    EXPECT_FALSE(fs::exists(plainFile));
}

}  // namespace
}  // namespace norvale::daemon
