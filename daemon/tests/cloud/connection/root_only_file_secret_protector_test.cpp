#include "cloud/connection/root_only_file_secret_protector.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vector>

#include "../../support/fake_secret_protector.hpp"
#include "../../support/immutable_flag.hpp"
#include "../../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using testing::FakeSecretProtector;
using testing::TemporaryDirectory;

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class RootOnlyFileSecretProtectorTest : public ::testing::Test {
protected:
    RootOnlyFileSecretProtector protector(std::shared_ptr<FakeSecretProtector> legacy = nullptr) {
        return RootOnlyFileSecretProtector(file, std::move(legacy),
                                           [this](const SecretStoreEvent& event) { events.push_back(event); });
    }

    TemporaryDirectory root;
    fs::path file = root / "state/secrets/device.secret";
    std::vector<SecretStoreEvent> events;
};

TEST_F(RootOnlyFileSecretProtectorTest, SavedSecretsComeBackByteForByteFromARootOnlyFile) {
    auto store = protector();
    EXPECT_EQ(store.loadSecret().value(), std::nullopt);

    const std::string secret = std::string("key\0bytes\xff", 10);
    ASSERT_TRUE(store.saveSecret("first").has_value());
    ASSERT_TRUE(store.saveSecret(secret).has_value());
    EXPECT_EQ(store.loadSecret().value(), secret);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(TemporaryDirectory::names(file.parent_path()), std::vector<std::string>{"device.secret"});
    EXPECT_TRUE(events.empty());
}

TEST_F(RootOnlyFileSecretProtectorTest, LoadingWithoutAFileTakesOverTheLegacySecretOnce) {
    auto legacy = std::make_shared<FakeSecretProtector>("legacy-secret");
    auto store = protector(legacy);
    EXPECT_EQ(store.loadSecret().value(), "legacy-secret");
    EXPECT_EQ(store.loadSecret().value(), "legacy-secret");
    EXPECT_EQ(legacy->loads, 1);
    EXPECT_FALSE(legacy->secret.has_value());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], SecretStoreEvent(SecretStoreMigrated{.path = file.string(), .copied = true, .legacyDeleted = true}));
}

TEST_F(RootOnlyFileSecretProtectorTest, DeletingRemovesTheFileAndTheLegacySecret) {
    auto legacy = std::make_shared<FakeSecretProtector>();
    auto store = protector(legacy);
    ASSERT_TRUE(store.saveSecret("secret").has_value());
    legacy->secret = "left behind";

    ASSERT_TRUE(store.deleteSecret().has_value());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(legacy->secret.has_value());
    // Nothing left anywhere is no failure.
    EXPECT_TRUE(store.deleteSecret().has_value());
}

TEST_F(RootOnlyFileSecretProtectorTest, AFileThatCannotBeRemovedKeepsTheLegacySecret) {
    auto legacy = std::make_shared<FakeSecretProtector>("kept");
    auto store = protector(legacy);
    ASSERT_TRUE(store.saveSecret("secret").has_value());
    testing::ImmutableFlag immutable(file.parent_path());
    if (!immutable.set()) GTEST_SKIP() << "this file system cannot make a directory immutable";

    EXPECT_FALSE(store.deleteSecret().has_value());
    EXPECT_EQ(legacy->secret, "kept");
}

TEST_F(RootOnlyFileSecretProtectorTest, AFailedWriteKeepsTheEarlierSecretAndLeavesNoTemporaryFile) {
    auto store = protector();
    ASSERT_TRUE(store.saveSecret("earlier").has_value());
    testing::ImmutableFlag immutable(file.parent_path());
    if (!immutable.set()) GTEST_SKIP() << "this file system cannot make a directory immutable";

    EXPECT_FALSE(store.saveSecret("later").has_value());
    immutable.clear();
    EXPECT_EQ(store.loadSecret().value(), "earlier");
    EXPECT_EQ(TemporaryDirectory::names(file.parent_path()), std::vector<std::string>{"device.secret"});
}

TEST_F(RootOnlyFileSecretProtectorTest, ALinkInTheFilesPlaceIsNeitherReadNorChanged) {
    root.write("planted", "planted secret");
    fs::permissions(root / "planted", fs::perms(0644));
    fs::create_directories(file.parent_path());
    fs::permissions(file.parent_path(), fs::perms(0700));
    fs::create_symlink(root / "planted", file);

    auto store = protector();
    EXPECT_FALSE(store.loadSecret().has_value());
    store.prepare();
    EXPECT_EQ(modeOf(root / "planted"), 0644u);
    ASSERT_EQ(events.size(), 2u);
    const auto& hardened = std::get<SecretStoreHardened>(events[0]);
    EXPECT_EQ(hardened.kind, "file");
    EXPECT_EQ(hardened.modeAfter, hardened.modeBefore);  // refused, and shown as such
}

}  // namespace
}  // namespace norvale::daemon
