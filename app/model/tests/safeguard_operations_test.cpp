#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "model/testing/held_background_runner.hpp"
#include "model/testing/manual_ui_executor.hpp"
#include "model_world.hpp"

namespace norvale::app {
namespace safeguard_operations_cases {

using testing::ModelWorld;
using Words = std::vector<std::string>;
using Codes = std::vector<ModelWorld::Codes>;
using Configuration = contracts::VantorSafeguardConfiguration;

const std::regex safeguardsFileName("norvale-safeguards-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json");

// A store where nothing can be written: both files would go under a regular file.
void nothingWritable(ModelWorld& world) {
    const auto blocker = world.folder.write("blocker", "");
    world.safeguardLocations = {.systemFile = (blocker / "system.json").string(), .userFile = blocker / "user.json"};
}

class SafeguardOperations : public ::testing::Test {
protected:
    ModelWorld world;
    testing::ManualUiExecutor ui;
    testing::HeldBackgroundRunner background;
    std::unique_ptr<AppModel> model;

    // alice is the parent running the app; bob and carol are the children, carol an administrator.
    void SetUp() override {
        world.machine.accounts = {{"alice", 1000, true, false, "alice"},
                                  {"bob", 1001, false, false, "bob"},
                                  {"carol", 1002, true, false, "carol"}};
        world.machine.admins = {"root", "alice", "carol"};
    }

    AppModel& makeModel() {
        model = world.makeModel(ui, background);
        return *model;
    }

    contracts::VantorSafeguardStore store() const { return contracts::VantorSafeguardStore(world.safeguardLocations); }
    bool systemFileWritten() const { return std::filesystem::exists(world.safeguardLocations.systemFile); }
    Configuration systemFile() const { return store().load(world.safeguardLocations.systemFile); }


    // The helper file of the run now held: its path (checked to be the private folder's, absolute and
    // freshly named) and what it holds.
    std::pair<std::filesystem::path, Configuration> heldSafeguardsFile() const {
        const auto calls = world.helperPrograms.calls("helper");
        EXPECT_TRUE(calls.empty()) << "the helper has not run yet";
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(world.privateFolder())) files.push_back(entry.path());
        EXPECT_EQ(files.size(), 1u);
        if (files.empty()) return {};
        EXPECT_TRUE(files[0].is_absolute());
        EXPECT_TRUE(std::regex_match(files[0].filename().string(), safeguardsFileName)) << files[0];
        const auto held = contracts::VantorSafeguardStore::decode(platform::testing::TemporaryFolder::read(files[0]));
        EXPECT_TRUE(held.has_value());
        return {files[0], held.value_or(Configuration{})};
    }

    bool helperFilesLeft() const {
        return std::filesystem::exists(world.privateFolder()) && !std::filesystem::is_empty(world.privateFolder());
    }
};

TEST_F(SafeguardOperations, MarkingAChildKeepsOneCopyOfItsUidAndUnmarkingRemovesEveryCopy) {
    world.machine.safeguards.watchedAccountUids = {"1001", "1002", "1001"};  // an old file's duplicates
    auto& m = makeModel();

    m.toggleChildAccount("bob");
    EXPECT_TRUE(m.accounts()[1].isChild);
    EXPECT_EQ(m.safeguards().watchedAccountUids, (Words{"1001", "1002", "1001"})) << "already listed: not added";

    m.toggleChildAccount("bob");
    EXPECT_FALSE(m.accounts()[1].isChild);
    EXPECT_EQ(m.safeguards().watchedAccountUids, (Words{"1002"}));
    EXPECT_EQ(systemFile().watchedAccountUids, (Words{"1002"})) << "saved at once";

    m.toggleChildAccount("alice");
    EXPECT_EQ(systemFile().watchedAccountUids, (Words{"1002", "1000"}));

    const auto before = m.safeguards();
    m.toggleChildAccount("nobody");
    EXPECT_EQ(m.safeguards(), before);
    EXPECT_TRUE(m.statusMessage().empty());
    EXPECT_EQ(background.held(), 0u) << "no helper for the guide's small edits";
}

TEST_F(SafeguardOperations, NicknamesChangeOnlyTheAccountRows) {
    auto& m = makeModel();
    const auto configuration = m.safeguards();
    m.setChildNickname("bob", "Bobby");
    m.setChildNickname("nobody", "Ghost");
    EXPECT_EQ(m.accounts()[1].childNickname, "Bobby");
    EXPECT_EQ(m.accounts()[0].childNickname, "alice");
    EXPECT_EQ(m.safeguards(), configuration);
    EXPECT_FALSE(systemFileWritten());
}

TEST_F(SafeguardOperations, AWebMonitoringLevelMakesTheMapWhenThereIsNoneAndIsSaved) {
    auto& m = makeModel();
    ASSERT_FALSE(m.safeguards().childWebMonitoring.has_value());
    m.setWebMonitoringLevel("off", m.accounts()[1]);
    using Levels = std::map<std::string, std::string>;
    EXPECT_EQ(m.safeguards().childWebMonitoring, (Levels{{"1001", "off"}}));
    m.setWebMonitoringLevel("sites", m.accounts()[2]);
    m.setWebMonitoringLevel("sites", m.accounts()[1]);
    EXPECT_EQ(systemFile().childWebMonitoring, (Levels{{"1001", "sites"}, {"1002", "sites"}}));
}

TEST_F(SafeguardOperations, TheTimeZoneCountsAsDoneOnlyWhenItWasKeptSomewhere) {
    struct Case {
        const char* name;
        std::function<void(ModelWorld&)> arrange;
        bool success;
        const char* keptIn;  // "system", "user" or nullptr
    };
    const Case cases[] = {
        {"system file", [](ModelWorld&) {}, true, "system"},
        {"per-user copy",
         [](ModelWorld& w) {
             const auto blocker = w.folder.write("system-blocker", "");
             w.safeguardLocations.systemFile = (blocker / "vantor-safeguards.json").string();
         },
         true, "user"},
        {"nowhere", [](ModelWorld& w) { nothingWritable(w); }, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(world.folder / "system");
        std::filesystem::remove_all(world.folder / "user");
        world.safeguardLocations.systemFile = (world.folder / "system" / "vantor-safeguards.json").string();
        world.safeguardLocations.userFile = world.folder / "user" / "vantor-safeguards.json";
        c.arrange(world);
        auto& m = makeModel();

        m.updateTimezone("Asia/Tokyo");
        EXPECT_EQ(m.selectedTimeZoneId(), "Asia/Tokyo");
        EXPECT_EQ(m.safeguards().approvedTimeZoneId, "Asia/Tokyo") << "the edit stays in memory whatever happens";
        EXPECT_EQ(m.timeZoneSuccess(), c.success);
        if (c.keptIn == nullptr) {
            EXPECT_TRUE(m.statusMessage().starts_with("Could not save the safeguard settings: ")) << m.statusMessage();
            EXPECT_GT(m.statusMessage().size(), std::string("Could not save the safeguard settings: ").size());
        } else {
            EXPECT_EQ(m.statusMessage(), "");
            const auto& file = std::string(c.keptIn) == "system" ? std::filesystem::path(world.safeguardLocations.systemFile)
                                                                 : *world.safeguardLocations.userFile;
            const auto kept = contracts::VantorSafeguardStore::decode(platform::testing::TemporaryFolder::read(file));
            ASSERT_TRUE(kept.has_value());
            EXPECT_EQ(kept->approvedTimeZoneId, "Asia/Tokyo");
        }
    }
}

TEST_F(SafeguardOperations, AnEditThatCouldNotBeSavedSaysSoAndStaysInMemory) {
    nothingWritable(world);
    auto& m = makeModel();
    m.toggleChildAccount("bob");
    EXPECT_EQ(m.safeguards().watchedAccountUids, (Words{"1001"}));
    EXPECT_TRUE(m.statusMessage().starts_with("Could not save the safeguard settings: ")) << m.statusMessage();
}

TEST_F(SafeguardOperations, SavingInstallsThroughAFileThatLivesOnlyForTheRunAndTellsOfRemoteChanges) {
    world.machine.safeguards = testing::pairedAs("dev-1");
    auto& m = makeModel();
    world.takeBeacons();

    // Nothing remote changed: installed and told, but no settings beacon.
    m.saveSafeguards();
    ASSERT_EQ(background.held(), 1u);
    const auto [path, held] = heldSafeguardsFile();
    EXPECT_EQ(held, m.safeguards());
    const int reads = world.machine.healthReads;
    background.finish();
    EXPECT_FALSE(helperFilesLeft()) << "removed once the helper returned";
    EXPECT_EQ(world.helperPrograms.calls("helper"), (std::vector<Words>{{"install-safeguards", path.string()}}));
    EXPECT_EQ(m.statusMessage(), "Safeguard settings saved.");
    EXPECT_EQ(world.machine.healthReads, reads + 1);
    EXPECT_EQ(world.takeBeacons(), Codes{});

    // The device name changed: one beacon, and from then on that name is the one compared against.
    auto configuration = m.safeguards();
    configuration.remoteDeviceName = "Study room";
    m.safeguards.set(configuration);
    m.saveSafeguards();
    background.finish();
    const auto code = SetupBeacon::settingsSaved({true, "https://family.example", ""},
                                                 {true, "https://family.example", "Study room"});
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(world.takeBeacons(), (Codes{{*code}}));
    m.saveSafeguards();
    background.finish();
    EXPECT_EQ(world.takeBeacons(), Codes{});
}

TEST_F(SafeguardOperations, AFailedSaveShowsTheErrorAndKeepsTheSettingsToCompareAgainst) {
    world.machine.safeguards = testing::pairedAs("dev-1");
    auto& m = makeModel();
    world.takeBeacons();
    auto configuration = m.safeguards();
    configuration.remoteDeviceName = "Study room";
    m.safeguards.set(configuration);

    world.helperPrograms.helperWrites("disk full\n", 1);
    m.saveSafeguards();
    background.finish();
    EXPECT_EQ(m.statusMessage(), "disk full\n");
    EXPECT_FALSE(helperFilesLeft()) << "removed after a failed run too";
    EXPECT_EQ(world.takeBeacons(), Codes{});

    world.helperPrograms.helperWrites("", 0);
    m.saveSafeguards();
    background.finish();
    EXPECT_EQ(world.takeBeacons().size(), 1u) << "the change is still new against what was installed last";
}

TEST_F(SafeguardOperations, WithoutItsPrivateFolderAnInstallFailsBeforeAnyHelperRun) {
    // A file sits where the temporary folder goes: no private folder can be made there.
    std::filesystem::remove(world.temporaryBase());
    world.folder.write(std::filesystem::relative(world.temporaryBase(), world.folder.path()).string(), "planted");
    auto& m = makeModel();

    m.saveSafeguards();
    EXPECT_FALSE(m.statusMessage().empty());
    EXPECT_NE(m.statusMessage(), "Safeguard settings saved.");
    m.activateVantor();
    EXPECT_TRUE(m.activationMessage().starts_with("Activation failed: ")) << m.activationMessage();
    EXPECT_GT(m.activationMessage().size(), std::string("Activation failed: ").size());
    EXPECT_FALSE(m.isActivating());
    EXPECT_EQ(background.held(), 0u);
    EXPECT_TRUE(world.helperPrograms.calls("helper").empty());
}

TEST_F(SafeguardOperations, ActivationHandsTheSwitchedOnConfigurationAndTheChildAdministratorsToOneRun) {
    // bob became an administrator after the rows were read: only the live list knows.
    world.machine.admins = {"root", "alice", "bob", "carol"};
    world.machine.safeguards.tamperProofingEnabled = false;
    world.machine.safeguards.childHighRiskExecutableBlockEnabled = false;
    world.machine.safeguards.watchedAccountUids = {"1005"};
    world.machine.handoff = contracts::VantorSetupHandoff{};
    auto& m = makeModel();
    m.accounts.set({{"alice", 1000, true, true, ""}, {"bob", 1001, false, true, ""}, {"carol", 1002, true, true, ""}});
    m.selectedTimeZoneId.set("America/Denver");
    m.resumedFromParentHandoff.set(true);
    m.showWelcomeBackRecap.set(true);

    m.activateVantor();
    EXPECT_TRUE(m.isActivating());
    EXPECT_EQ(m.activationMessage(), "Activating Norvale Vantor safeguards...");
    ASSERT_EQ(background.held(), 1u);
    const auto [path, held] = heldSafeguardsFile();
    EXPECT_TRUE(held.tamperProofingEnabled && held.childAdminPreventionEnabled && held.serviceAutoStartEnforcementEnabled &&
                held.systemTimeSafeguardEnabled && held.childProcessExecutionGuardEnabled &&
                held.childUnknownPathExecutableBlockEnabled && held.childHighRiskExecutableBlockEnabled);
    EXPECT_EQ(held.approvedTimeZoneId, "America/Denver");
    EXPECT_EQ(held.watchedAccountUids, (Words{"1000", "1001", "1002"})) << "every marked account, replacing the old list";
    EXPECT_EQ(held.setupCompleted, true);

    const int reads = world.machine.healthReads;
    world.helperActsOnSafeguardsFile();  // the helper installs what it is handed
    background.finish();
    EXPECT_EQ(world.helperPrograms.calls("helper"), (std::vector<Words>{{"activate", path.string(), "bob", "carol"}}));
    EXPECT_EQ(contracts::VantorSafeguardStore::decode(platform::testing::TemporaryFolder::read(world.installedSafeguards())),
              std::optional(held))
        << "the file held the configuration while the helper ran";
    EXPECT_FALSE(helperFilesLeft());
    EXPECT_FALSE(m.isActivating());
    EXPECT_TRUE(m.activationSuccess());
    EXPECT_EQ(m.activationMessage(), "Norvale Vantor safeguards are now active on this Mac.");
    EXPECT_EQ(m.startupRoute().kind, contracts::MacSetupStartupRoute::Kind::home);
    EXPECT_FALSE(m.activeHandoff().has_value());
    EXPECT_FALSE(m.resumedFromParentHandoff());
    EXPECT_FALSE(m.showWelcomeBackRecap());
    EXPECT_EQ(world.machine.healthReads, reads + 1);
}

TEST_F(SafeguardOperations, ActivationThatWouldDemoteTheLastAdministratorRunsNothing) {
    world.machine.userName = "sam";  // a standard account runs the app
    world.machine.admins = {"root", "_mbsetupuser", "carol"};
    auto& m = makeModel();
    m.toggleChildAccount("carol");
    world.takeBeacons();
    const auto route = m.startupRoute();

    m.activateVantor();
    EXPECT_EQ(background.held(), 0u);
    EXPECT_TRUE(world.helperPrograms.calls("helper").empty());
    EXPECT_EQ(world.takeBeacons(), (Codes{{"a-ho-lastadm"}}));
    EXPECT_FALSE(m.isActivating());
    EXPECT_FALSE(m.activationSuccess());
    EXPECT_EQ(m.activationMessage(), "Cannot demote child accounts because no other administrator account exists on this Mac.");
    EXPECT_TRUE(m.safeguards().tamperProofingEnabled);
    EXPECT_EQ(m.safeguards().setupCompleted, true) << "the edits stay in memory";
    EXPECT_NE(systemFile().setupCompleted, std::optional<bool>(true)) << "and are written nowhere";
    EXPECT_EQ(m.startupRoute(), route);
}

TEST_F(SafeguardOperations, FailedActivationSaysWhyRefreshesAndKeepsTheRoute) {
    auto& m = makeModel();
    const auto route = m.startupRoute();
    const int reads = world.machine.healthReads;
    world.helperPrograms.helperAnswers("activate", "could not load the service\n", 4);
    m.activateVantor();
    background.finish();
    EXPECT_EQ(m.activationMessage(), "Activation failed: could not load the service\n");
    EXPECT_FALSE(m.activationSuccess());
    EXPECT_FALSE(m.isActivating());
    EXPECT_EQ(m.startupRoute(), route);
    EXPECT_EQ(world.machine.healthReads, reads + 1);
    EXPECT_FALSE(helperFilesLeft());
}

TEST_F(SafeguardOperations, DemotionRunsOneWordPerNameForMarkedAdministratorsOtherThanTheParent) {
    world.machine.admins = {"root", "alice", "carol", "dave smith"};
    auto& m = makeModel();
    m.accounts.set({{"alice", 1000, true, true, ""},
                    {"bob", 1001, false, true, ""},
                    {"carol", 1002, true, true, ""},
                    {"dave smith", 1003, true, true, ""},
                    {"erin", 1004, true, false, ""}});
    world.helperPrograms.helperAnswers("demote-admin", "not allowed\n", 1);
    const int reads = world.machine.healthReads;

    m.demoteAllAdminChildren();
    background.finish();
    EXPECT_EQ(world.helperPrograms.calls("helper"),
              (std::vector<Words>{{"demote-admin", "carol"}, {"demote-admin", "dave smith"}}));
    EXPECT_EQ(m.statusMessage(), "Failed to demote dave smith: not allowed\n") << "every target tried, the last failure told";
    EXPECT_EQ(world.machine.healthReads, reads + 1);
}

TEST_F(SafeguardOperations, DemotionWithoutAnotherAdministratorOrWithoutTargets) {
    world.machine.userName = "sam";
    world.machine.admins = {"root", "carol"};
    auto& m = makeModel();
    m.toggleChildAccount("carol");
    m.demoteAllAdminChildren();
    EXPECT_EQ(m.statusMessage(), "Cannot demote child accounts: another administrator account must exist on this Mac first.");
    EXPECT_EQ(background.held(), 0u);

    m.toggleChildAccount("carol");
    m.statusMessage.set("");
    const int reads = world.machine.healthReads;
    m.demoteAllAdminChildren();
    EXPECT_EQ(m.statusMessage(), "");
    EXPECT_EQ(world.machine.healthReads, reads + 1);
    EXPECT_EQ(background.held(), 0u);
}

TEST_F(SafeguardOperations, UnpairingInstallsTheConfigurationWithoutTheDevice) {
    world.machine.safeguards = testing::pairedAs("dev-1");
    world.machine.safeguards.remoteDeviceName = "Study room";
    auto& m = makeModel();
    m.pairingSuccess.set(true);

    m.unpairDevice();
    EXPECT_FALSE(m.pairingSuccess());
    const auto [path, held] = heldSafeguardsFile();
    EXPECT_FALSE(held.remoteEnabled);
    EXPECT_EQ(held.remoteDeviceId, "");
    EXPECT_EQ(held.remoteApiBaseUrl, "https://family.example");
    EXPECT_EQ(held.remoteDeviceName, "Study room");
    background.finish();
    EXPECT_EQ(world.helperPrograms.calls("helper"), (std::vector<Words>{{"install-safeguards", path.string()}}));
    EXPECT_EQ(m.enrollmentMessage(), "Device unpaired.");

    world.helperPrograms.helperWrites("busy\n", 1);
    m.unpairDevice();
    background.finish();
    EXPECT_EQ(m.enrollmentMessage(), "busy\n");
    EXPECT_FALSE(m.safeguards().remoteEnabled);
}

TEST_F(SafeguardOperations, RemovalQuitsOnlyOnTheVerdictAndOtherwiseSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(const testing::FakeHelperPrograms&)> arrange;
        const char* message;  // nullptr: removed
    };
    const Case cases[] = {
        {"verdict amid other lines",
         [](const testing::FakeHelperPrograms& f) {
             f.helperWrites("stopping service\nVERDICT vantor_uninstall=removed\nbye\n");
         },
         nullptr},
        {"no verdict", [](const testing::FakeHelperPrograms& f) { f.helperWrites("files busy\n"); },
         "Norvale Vantor could not be removed: files busy\n"},
        {"helper failed", [](const testing::FakeHelperPrograms& f) { f.helperWrites("no such service\n", 2); },
         "Norvale Vantor could not be removed: no such service\n"},
        {"authorization dismissed",
         [](const testing::FakeHelperPrograms& f) {
             f.probeAnswers(1);
             f.pkexecAnswers(126);
         },
         "Removing Norvale Vantor needs an administrator password."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld fresh;
        int hidden = 0;
        fresh.hideWindows = [&hidden] { ++hidden; };
        fresh.machine = world.machine;
        c.arrange(fresh.helperPrograms);
        auto m = fresh.makeModel(ui, background);
        ASSERT_TRUE(m->setupOpen());
        m->removalMessage.set("earlier");

        m->removeFromThisMac();
        EXPECT_TRUE(m->isRemoving());
        EXPECT_EQ(m->removalMessage(), "");
        background.finish();
        EXPECT_FALSE(m->isRemoving());
        // One run with the verb alone (a dismissed prompt never reaches the helper itself).
        const auto prompted = fresh.helperPrograms.calls("pkexec");
        const auto ran = prompted.empty() ? fresh.helperPrograms.calls("helper") : prompted;
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(ran[0].back(), "uninstall");
        if (prompted.empty()) {
            EXPECT_EQ(ran[0], Words{"uninstall"});
        }
        const bool removed = c.message == nullptr;
        EXPECT_EQ(m->removalMessage(), removed ? "" : c.message);
        EXPECT_EQ(fresh.terminations, removed ? 1 : 0);
        EXPECT_EQ(hidden, removed ? 1 : 0);
        EXPECT_EQ(fresh.leavingSurveys, removed ? 1 : 0);
        EXPECT_EQ(m->setupOpen(), !removed);
        EXPECT_EQ(fresh.takeBeacons(), removed ? Codes{{"a-u"}} : Codes{});
    }
}

}  // namespace safeguard_operations_cases
}  // namespace norvale::app
