#include "state/local_policy_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vector>

#include "../support/temporary_directory.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using Outcome = LocalPolicyReloadOutcome;
using testing::TemporaryDirectory;

class RecordingInstaller final : public PolicyBundleInstalling {
public:
    std::expected<void, PolicyBundleInstallError> installPolicyBundle(std::string_view bundle) override {
        received.emplace_back(bundle);
        if (refusal) return std::unexpected(PolicyBundleInstallError{"invalid_policy", *refusal});
        return {};
    }

    std::vector<std::string> received;
    std::optional<std::string> refusal;
};

class LocalPolicyLoaderTest : public ::testing::Test {
protected:
    // Writes the bundle with a modification time of its own, so no test waits for the clock.
    void put(const std::string& bundle, long modifiedSecond) {
        root.write("state/policies.json", bundle);
        const timespec times[2] = {{modifiedSecond, 0}, {modifiedSecond, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    std::vector<std::string> lines() const { return logs.messages("policy-loader"); }

    TemporaryDirectory root;
    fs::path file = root / "state/policies.json";
    RecordingInstaller installer;
    platform::CapturingLogSink logs;
    LocalPolicyLoader loader{file, installer, &logs};
};

TEST_F(LocalPolicyLoaderTest, InstallsAFileOnceAndAgainWhenItChanges) {
    EXPECT_EQ(loader.reloadIfChanged(), Outcome::absent());

    put(R"({"rev":1})", 1000);
    EXPECT_EQ(loader.reloadIfChanged(), Outcome::installed());
    EXPECT_EQ(lines(), std::vector<std::string>{"Installed local policy bundle (9 bytes) from " + file.string()});

    EXPECT_EQ(loader.reloadIfChanged(), Outcome::unchanged());
    EXPECT_EQ(installer.received.size(), 1u);

    put(R"({"rev":22})", 1000);  // new size, same time
    EXPECT_EQ(loader.reloadIfChanged(), Outcome::installed());
    put(R"({"rev":22})", 2000);  // same bytes, touched
    EXPECT_EQ(loader.reloadIfChanged(), Outcome::installed());
    EXPECT_EQ(loader.reloadIfChanged(), Outcome::unchanged());
    EXPECT_EQ(installer.received, (std::vector<std::string>{R"({"rev":1})", R"({"rev":22})", R"({"rev":22})"}));
}

TEST_F(LocalPolicyLoaderTest, AFileThatReturnsIsInstalledAgainEvenUnchanged) {
    put(R"({"rev":1})", 1000);
    ASSERT_EQ(loader.reloadIfChanged(), Outcome::installed());
    fs::remove(file);
    EXPECT_EQ(loader.reloadIfChanged(), Outcome::absent());
    put(R"({"rev":1})", 1000);
    EXPECT_EQ(loader.reloadIfChanged(), Outcome::installed());
    EXPECT_EQ(installer.received.size(), 2u);
}

TEST_F(LocalPolicyLoaderTest, ARefusedBundleIsRetriedAndLoggedOnEveryCallUntilItChanges) {
    installer.refusal = "policy bundle has no subjects";
    put("{}", 1000);
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(loader.reloadIfChanged(), Outcome::failed("install failed: policy bundle has no subjects"));
    }
    EXPECT_EQ(lines(), std::vector<std::string>(2, "Local policy install failed: policy bundle has no subjects"));
    EXPECT_EQ(logs.lines().front().level, platform::LogLevel::error);

    installer.refusal.reset();
    EXPECT_EQ(loader.reloadIfChanged(), Outcome::installed());
    EXPECT_EQ(installer.received.size(), 3u);
}

TEST_F(LocalPolicyLoaderTest, AnUnreadableFileFailsWithoutInstallingAndIsTriedAgain) {
    root.write("planted.json", R"({"rev":"planted"})");
    fs::create_directories(root / "state");
    fs::create_symlink(root / "planted.json", file);

    const Outcome outcome = loader.reloadIfChanged();
    EXPECT_EQ(outcome.kind, Outcome::Kind::failed);
    EXPECT_TRUE(outcome.failure.starts_with("read failed: ")) << outcome.failure;
    EXPECT_TRUE(installer.received.empty());

    fs::remove(file);
    put(R"({"rev":1})", 1000);
    EXPECT_EQ(loader.reloadIfChanged(), Outcome::installed());
}

TEST_F(LocalPolicyLoaderTest, APathThroughAFileIsAbsentAndAPathThatCannotBeExaminedFails) {
    // A path through a file that cannot be examined for a reason other than absence.
    root.write("state", "a file, not a directory");
    LocalPolicyLoader blocked(root / "state/policies.json", installer, &logs);
    EXPECT_EQ(blocked.reloadIfChanged(), Outcome::absent());

    const std::string tooLong(5000, 'x');
    LocalPolicyLoader unnamed(root / tooLong, installer, &logs);
    const Outcome outcome = unnamed.reloadIfChanged();
    EXPECT_EQ(outcome.kind, Outcome::Kind::failed);
    EXPECT_TRUE(outcome.failure.starts_with("stat failed: ")) << outcome.failure;
}

}  // namespace
}  // namespace norvale::daemon
