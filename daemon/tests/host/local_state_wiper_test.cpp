#include "state/local_state_wiper.hpp"

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/immutable_flag.hpp"
#include "../support/temporary_directory.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "state_test_support.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using contracts::VantorSafeguardConfiguration;
using contracts::VantorSafeguardStore;
using contracts::coding::Json;
using Completion = LocalStateWiper::Completion;
using Pending = LocalStateWiper::Pending;
using testing::pathsUnder;
using testing::TemporaryDirectory;

class LocalStateWiperTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root.path());
        root.write("state/policies.json", "{}");
        root.write("state/remote-sync-credential.secret", "credential");
        root.write("state/nested/outbox.json", "[]");
        root.write("appsettings.local.json", "{}");
        root.write("logs/monitor.jsonl", "{}\n");
        root.write("setup-handoff.json", "{}");
    }

    // A store of exactly the given file, without a per-user fallback.
    VantorSafeguardStore safeguardStore() const {
        return VantorSafeguardStore({.systemFile = safeguards.string(), .userFile = std::nullopt});
    }

    LocalStateWiper wiper() {
        return LocalStateWiper(paths, safeguards.string(), [this] { ++restarts; }, safeguardStore());
    }

    Json marker() const { return Json::parse(TemporaryDirectory::read(paths.localWipeMarker)); }

    // Everything that must survive a wipe is still there.
    void expectOnlyTheStateIsGone() const {
        EXPECT_FALSE(fs::exists(root / "state"));
        EXPECT_FALSE(fs::exists(paths.localWipeMarker));
        for (const char* kept : {"appsettings.local.json", "logs/monitor.jsonl", "setup-handoff.json"}) {
            EXPECT_TRUE(fs::exists(root / kept)) << kept;
        }
    }

    TemporaryDirectory root;
    DaemonPaths paths = pathsUnder(root.path());
    fs::path safeguards = root / "vantor-safeguards.json";
    int restarts = 0;
};

TEST_F(LocalStateWiperTest, NothingPendingTouchesNothing) {
    EXPECT_EQ(LocalStateWiper::completePending(paths), Completion::nothingPending());
    EXPECT_EQ(TemporaryDirectory::read(root / "state/nested/outbox.json"), "[]");
}

TEST_F(LocalStateWiperTest, BothPhasesForgetThePairingAndTheStateAcrossARestart) {
    VantorSafeguardConfiguration paired;
    paired.tamperProofingEnabled = false;
    paired.approvedTimeZoneId = "Europe/Oslo";
    paired.childHighRiskExecutableBlockEnabled = false;
    paired.remoteEnabled = true;
    paired.remoteApiBaseUrl = "https://service.example";
    paired.remoteParentEmail = "parent@example.com";
    paired.remoteDeviceName = "Family computer";
    paired.remoteDeviceId = "dev-7";
    paired.enrollmentCode = "ABCD";
    paired.watchedAccountUids = {"1001", "1002"};
    paired.childWebMonitoring = std::map<std::string, std::string>{{"1001", "sites"}};
    paired.serverWebMonitoring = std::map<std::string, std::string>{{"1002", "off"}};
    paired.setupCompleted = true;
    ASSERT_TRUE(safeguardStore().install(paired, safeguards.string()).has_value());

    LocalStateWiper wiping = wiper();
    ASSERT_TRUE(wiping.beginWipe("server_deleted", "dev-7", std::nullopt).has_value());
    EXPECT_EQ(marker(), Json::parse(R"({"trigger":"server_deleted","deviceId":"dev-7"})"));
    EXPECT_TRUE(fs::exists(root / "state/policies.json"));  // nothing is deleted while the daemon runs

    VantorSafeguardConfiguration cleared = paired;
    cleared.remoteEnabled = false;
    cleared.remoteParentEmail = cleared.remoteDeviceName = cleared.remoteDeviceId = cleared.enrollmentCode = "";
    cleared.watchedAccountUids.clear();
    cleared.childWebMonitoring.reset();
    cleared.serverWebMonitoring.reset();
    EXPECT_EQ(safeguardStore().load(safeguards.string()), cleared);

    wiping.restart();
    EXPECT_EQ(restarts, 1);

    EXPECT_EQ(LocalStateWiper::completePending(paths), Completion::completed(Pending{"server_deleted", "dev-7", {}}));
    expectOnlyTheStateIsGone();
    EXPECT_EQ(safeguardStore().load(safeguards.string()), cleared);
    EXPECT_EQ(LocalStateWiper::completePending(paths), Completion::nothingPending());
}

TEST_F(LocalStateWiperTest, AWipeCommandWithoutASafeguardsFileWritesClearedDefaultsAndItsCommandId) {
    LocalStateWiper wiping = wiper();
    ASSERT_TRUE(wiping.beginWipe("server_deleted", "dev-1", std::nullopt).has_value());
    ASSERT_TRUE(wiping.beginWipe("command", "dev-1", "cmd-42").has_value());  // the later marker wins
    EXPECT_EQ(marker(), Json::parse(R"({"trigger":"command","deviceId":"dev-1","commandId":"cmd-42"})"));
    EXPECT_EQ(safeguardStore().load(safeguards.string()), VantorSafeguardConfiguration{});

    EXPECT_EQ(LocalStateWiper::completePending(paths), Completion::completed(Pending{"command", "dev-1", "cmd-42"}));
    expectOnlyTheStateIsGone();
}

TEST_F(LocalStateWiperTest, AMarkerThatDoesNotDecodeStillWipes) {
    for (const char* text : {"not json", R"({"trigger":"command"})", R"(["server_deleted"])", ""}) {
        root.write("state/policies.json", "{}");
        root.write("local-wipe-pending.json", text);
        const Completion completion = LocalStateWiper::completePending(paths);
        EXPECT_EQ(completion.kind, Completion::Kind::completed) << text;
        EXPECT_EQ(completion.pending, (Pending{"unknown", "", {}})) << text;
        EXPECT_THAT(completion.markerDamage, ::testing::HasSubstr("does not decode")) << text;
        expectOnlyTheStateIsGone();
    }
}

// A marker that cannot even be read is still the service's request: it wipes, says why, and goes,
// so the next start does not wipe again.
TEST_F(LocalStateWiperTest, AMarkerThatCannotBeReadStillWipesAndGoes) {
    TemporaryDirectory elsewhere;
    elsewhere.write("target.json", R"({"trigger":"command","deviceId":"dev-1"})");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* damage;
    } cases[] = {
        {"too large", [](const fs::path& at) { std::ofstream(at) << std::string(65 * 1024, ' '); },
         "is larger than"},
        {"a folder", [](const fs::path& at) { fs::create_directories(at / "inside"); }, "is not a regular file"},
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "is not a regular file"},
        {"a link", [&](const fs::path& at) { fs::create_symlink(elsewhere / "target.json", at); }, "is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.write("state/policies.json", "{}");
        c.plant(paths.localWipeMarker);
        const Completion completion = LocalStateWiper::completePending(paths);
        EXPECT_EQ(completion.kind, Completion::Kind::completed);
        EXPECT_EQ(completion.pending, (Pending{"unknown", "", {}}));
        EXPECT_THAT(completion.markerDamage, ::testing::HasSubstr(c.damage));
        expectOnlyTheStateIsGone();
        EXPECT_EQ(fs::symlink_status(paths.localWipeMarker).type(), fs::file_type::not_found);
        EXPECT_EQ(LocalStateWiper::completePending(paths), Completion::nothingPending());
    }
    EXPECT_TRUE(fs::exists(elsewhere / "target.json"));
}

TEST_F(LocalStateWiperTest, WithoutAStateDirectoryOnlyTheMarkerGoes) {
    fs::remove_all(root / "state");
    ASSERT_TRUE(wiper().beginWipe("command", "dev-1", "cmd-1").has_value());
    EXPECT_EQ(LocalStateWiper::completePending(paths), Completion::completed(Pending{"command", "dev-1", "cmd-1"}));
    expectOnlyTheStateIsGone();
}

TEST_F(LocalStateWiperTest, ALinkInTheStateDirectorysPlaceIsRemovedWithoutTouchingItsTarget) {
    TemporaryDirectory elsewhere;
    elsewhere.write("precious.txt", "keep me");
    fs::remove_all(root / "state");
    fs::create_directory_symlink(elsewhere.path(), root / "state");
    ASSERT_TRUE(wiper().beginWipe("server_deleted", "dev-1", std::nullopt).has_value());

    EXPECT_EQ(LocalStateWiper::completePending(paths).kind, Completion::Kind::completed);
    expectOnlyTheStateIsGone();
    EXPECT_EQ(TemporaryDirectory::read(elsewhere / "precious.txt"), "keep me");
}

TEST_F(LocalStateWiperTest, AStateFileThatCannotBeRemovedKeepsTheMarkerForTheNextStart) {
    if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root to make a file immutable";
    ASSERT_TRUE(wiper().beginWipe("server_deleted", "dev-1", std::nullopt).has_value());
    testing::ImmutableFlag immutable(root / "state/nested/outbox.json");
    if (!immutable.set()) GTEST_SKIP() << "this file system cannot make a file immutable";

    const Completion failed = LocalStateWiper::completePending(paths);
    EXPECT_EQ(failed.kind, Completion::Kind::failed);
    EXPECT_EQ(failed.pending, (Pending{"server_deleted", "dev-1", {}}));
    EXPECT_EQ(failed.message,
              "cannot remove " + (root / "state/nested/outbox.json").string() + ": Operation not permitted");
    EXPECT_TRUE(fs::exists(paths.localWipeMarker));

    immutable.clear();
    EXPECT_EQ(LocalStateWiper::completePending(paths).kind, Completion::Kind::completed);
    expectOnlyTheStateIsGone();
}

TEST_F(LocalStateWiperTest, ASafeguardsFileThatCannotBeWrittenStopsTheWipeBeforeTheMarker) {
    root.write("blocked", "a file where a directory belongs");
    LocalStateWiper wiping(paths, (root / "blocked/vantor-safeguards.json").string(), [this] { ++restarts; },
                           VantorSafeguardStore({.systemFile = "", .userFile = std::nullopt}));
    const auto begun = wiping.beginWipe("server_deleted", "dev-1", std::nullopt);
    ASSERT_FALSE(begun.has_value());
    EXPECT_EQ(begun.error().code, "create_failed");
    EXPECT_FALSE(fs::exists(paths.localWipeMarker));
    EXPECT_EQ(LocalStateWiper::completePending(paths), Completion::nothingPending());
}

TEST_F(LocalStateWiperTest, TheWipeFollowsTheResolvedDataRoot) {
    MonitoringOptions options;
    options.dataRootPath = "/nonexistent/settings-root";  // overridden by NORVALE_DATA_ROOT
    const DaemonPaths moved = pathsUnder(root.path(), options);
    ASSERT_TRUE(LocalStateWiper(moved, safeguards.string(), [] {}, safeguardStore())
                    .beginWipe("command", "dev-1", "c")
                    .has_value());
    EXPECT_EQ(moved.localWipeMarker, root / "local-wipe-pending.json");
    EXPECT_EQ(LocalStateWiper::completePending(moved).kind, Completion::Kind::completed);
    expectOnlyTheStateIsGone();
}

}  // namespace
}  // namespace norvale::daemon
