#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"
#include "state/core_snapshot_store.hpp"
#include "state/json_file_policy_store.hpp"
#include "state_test_support.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using testing::entryStatus;
using testing::pathsUnder;
using testing::TemporaryDirectory;

class StateStoresTest : public ::testing::Test {
protected:
    TemporaryDirectory root;
    DaemonPaths paths = pathsUnder(root.path());
};

TEST_F(StateStoresTest, FilesLieWhereTheSettingsPutThem) {
    EXPECT_EQ(CoreSnapshotStore(paths).snapshotFilePath(), root / "state/policy-core-snapshot.json");
    EXPECT_EQ(JsonFilePolicyStore(paths).policyFilePath(), root / "state/policies.json");

    MonitoringOptions options;
    options.policyFilePath = (root / "elsewhere/bundle.json").string();
    JsonFilePolicyStore store(pathsUnder(root.path(), options));
    ASSERT_TRUE(store.saveRawBundle("{}").has_value());
    EXPECT_EQ(TemporaryDirectory::read(root / "elsewhere/bundle.json"), "{}");
}

TEST_F(StateStoresTest, LoadingWithoutAFileAnswersNothingAndCreatesNothing) {
    EXPECT_EQ(CoreSnapshotStore(paths).load().value(), std::nullopt);
    EXPECT_EQ(JsonFilePolicyStore(paths).loadRawBundle().value(), std::nullopt);
    EXPECT_TRUE(TemporaryDirectory::names(root.path()).empty());
}

TEST_F(StateStoresTest, ASnapshotSurvivesARestart) {
    {
        CoreSnapshotStore store(paths);
        ASSERT_TRUE(store.save(R"({"usage":[1]})").has_value());
        ASSERT_TRUE(store.save(R"({"usage":[1,2]})").has_value());
    }
    const CoreSnapshotStore restarted(paths);
    EXPECT_EQ(restarted.load().value(), R"({"usage":[1,2]})");
    // The state directory is made on the first save, root's alone, and no temporary file is left.
    EXPECT_EQ(TemporaryDirectory::names(root / "state"), std::vector<std::string>{"policy-core-snapshot.json"});
    EXPECT_EQ(entryStatus(root / "state")->st_mode & 07777, 0700u);
    EXPECT_EQ(entryStatus(paths.coreSnapshotFile)->st_mode & 07777, 0600u);
}

TEST_F(StateStoresTest, AnEmptySnapshotNeverReplacesTheLastOne) {
    CoreSnapshotStore store(paths);
    ASSERT_TRUE(store.save("").has_value());
    EXPECT_FALSE(fs::exists(root / "state"));

    ASSERT_TRUE(store.save("day one").has_value());
    ASSERT_TRUE(store.save("").has_value());
    EXPECT_EQ(store.load().value(), "day one");
}

TEST_F(StateStoresTest, ThePolicyStoreKeepsWhateverBytesItIsGivenEmptyOnesIncluded) {
    JsonFilePolicyStore store(paths);
    const std::string bundle = std::string("{\"name\":\"caf\xc3\xa9\"}\n") + '\0' + "tail";
    ASSERT_TRUE(store.saveRawBundle(bundle).has_value());
    EXPECT_EQ(store.loadRawBundle().value(), bundle);

    ASSERT_TRUE(store.saveRawBundle("").has_value());
    EXPECT_EQ(store.loadRawBundle().value(), std::optional<std::string>(""));
    EXPECT_EQ(TemporaryDirectory::names(root / "state"), std::vector<std::string>{"policies.json"});
}

TEST_F(StateStoresTest, FileSystemFailuresAreRaisedAndKeepThePreviousContents) {
    // Something other than a directory where the state directory belongs.
    root.write("state", "not a directory");
    const auto saved = CoreSnapshotStore(paths).save("snapshot");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, "create_failed");
    EXPECT_EQ(TemporaryDirectory::read(root / "state"), "not a directory");

    // A link in the file's place is neither read nor followed.
    fs::remove(root / "state");
    root.write("target.json", "planted");
    fs::create_directories(root / "state");
    fs::create_symlink(root / "target.json", paths.policyFile);
    const auto loaded = JsonFilePolicyStore(paths).loadRawBundle();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().code, "not_regular");

    // A directory in the file's place cannot be replaced.
    fs::create_directories(paths.coreSnapshotFile / "inside");
    EXPECT_FALSE(CoreSnapshotStore(paths).save("snapshot").has_value());
    EXPECT_TRUE(fs::is_directory(paths.coreSnapshotFile / "inside"));
    EXPECT_EQ(TemporaryDirectory::names(root / "state"),
              (std::vector<std::string>{"policies.json", "policy-core-snapshot.json"}));
}

TEST_F(StateStoresTest, NothingIsWrittenThroughALinkOrAFolderThatIsNotRootsAlone) {
    fs::create_directory(root / "elsewhere");
    fs::create_directory(root / "real");
    fs::create_directory_symlink(root / "elsewhere", root / "real/state");  // the last level
    fs::create_directory_symlink(root / "real", root / "linkedRoot");     // a middle level
    const auto saved = [](const fs::path& dataRoot) { return CoreSnapshotStore(pathsUnder(dataRoot)).save("snapshot"); };

    for (const fs::path& dataRoot : {root / "real", root / "linkedRoot"}) {
        const auto result = saved(dataRoot);
        ASSERT_FALSE(result.has_value()) << dataRoot;
        EXPECT_EQ(result.error().code, "create_failed");
        EXPECT_NE(result.error().message.find("is a link"), std::string::npos) << result.error().message;
    }
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));

    if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root to give the state directory away";
    const fs::path state = root / "theirs/state";
    fs::create_directories(state);
    for (const auto& [owner, mode] : {std::pair<uid_t, mode_t>{65534, 0700}, {0, 0777}}) {
        ASSERT_EQ(::chown(state.c_str(), owner, 0), 0);
        ASSERT_EQ(::chmod(state.c_str(), mode), 0);
        const auto result = saved(root / "theirs");
        ASSERT_FALSE(result.has_value()) << owner << " " << mode;
        EXPECT_EQ(result.error().code, "create_failed");
        EXPECT_TRUE(fs::is_empty(state));
        EXPECT_EQ(entryStatus(state)->st_uid, owner);  // refused, not adopted
    }
}

}  // namespace
}  // namespace norvale::daemon
