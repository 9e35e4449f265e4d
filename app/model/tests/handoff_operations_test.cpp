#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/testing/held_background_runner.hpp"
#include "model/testing/manual_ui_executor.hpp"
#include "model_world.hpp"

namespace norvale::app {
namespace handoff_operations_cases {

using namespace std::chrono_literals;
using contracts::MacExistingAccountCandidate;
using contracts::MacSetupStartupRoute;
using contracts::VantorSetupHandoff;
using testing::ModelWorld;
using Codes = std::vector<ModelWorld::Codes>;
using Route = MacSetupStartupRoute::Kind;
using Choice = AppModel::ParentHandoffChoice;

constexpr std::string_view incorrectPassword =
    "The password for kid is incorrect. Enter the current login password for this account.";

// The child's machine: "kid" (uid 1001) opened the app; "mum" is an administrator too and "zoe" a
// standard account.
void kidsMachine(ModelWorld& world, bool kidIsAdmin = true) {
    world.machine.userName = "kid";
    world.machine.uid = 1001;
    world.machine.admins = kidIsAdmin ? std::vector<std::string>{"root", "kid", "mum"} : std::vector<std::string>{"root", "mum"};
    world.machine.accounts = {{"kid", 1001, kidIsAdmin, false, ""}, {"mum", 1002, true, false, ""}, {"zoe", 1003, false, false, ""}};
    world.machine.passwords = {{"kid", "kid's own"}};
}

Choice newParent(std::string name = "dad") {
    return {.createNew = true, .newAccountName = std::move(name), .newPassword = "new pass", .newConfirm = "new pass"};
}

Choice existingParent(std::optional<MacExistingAccountCandidate> candidate, std::string password = {}, std::string confirm = {}) {
    return {.createNew = false,
            .chosenExisting = std::move(candidate),
            .existingPassword = std::move(password),
            .existingConfirm = std::move(confirm)};
}

const MacExistingAccountCandidate mumWithPassword{"mum", 1002, true, false};
const MacExistingAccountCandidate zoeWithoutPassword{"zoe", 1003, false, true};

class HandoffOperations : public ::testing::Test {
protected:
    ModelWorld world;
    testing::ManualUiExecutor ui;
    testing::HeldBackgroundRunner background;
    std::unique_ptr<AppModel> model;

    void SetUp() override { openApp(); }

    // Starts the app again on the machine as the test has changed it.
    void openApp() {
        kidsMachine(world, kidIsAdmin);
        world.machine.safeguards = paired ? testing::pairedAs("dev-1") : contracts::VantorSafeguardConfiguration{};
        model.reset();
        model = world.makeModel(ui, background);
    }

    bool kidIsAdmin = true;
    bool paired = false;

    std::vector<std::string> filesLeft() const {
        if (!std::filesystem::exists(world.privateFolder())) return {};
        return platform::testing::TemporaryFolder::names(world.privateFolder());
    }

    // The whose-parent page, as the kid's-account answer leaves it.
    void onWhosParentPage() {
        model->setSetupStep(1);
        model->chooseCurrentAccountIsKids();
        world.takeBeacons();
    }
};

TEST_F(HandoffOperations, TheWhoseAccountAnswersMoveOnOrAskForTheParent) {
    for (const bool isPaired : {false, true}) {
        SCOPED_TRACE(isPaired ? "paired" : "not paired");
        paired = isPaired;
        openApp();
        model->setSetupStep(1);
        model->handoffError.set("old");
        model->chooseCurrentAccountIsKids();
        EXPECT_EQ(model->parentHandoffSubstep(), ParentHandoffSubstep::whosParent);
        EXPECT_EQ(model->currentSetupScreenKey(), "whos-parent");
        EXPECT_EQ(model->setupStep(), 1);
        EXPECT_EQ(model->handoffError(), "");

        world.takeBeacons();
        model->handoffError.set("old");
        model->confirmCurrentAccountIsParent();
        EXPECT_EQ(model->parentHandoffSubstep(), ParentHandoffSubstep::whoseAccount);
        EXPECT_EQ(model->setupStep(), isPaired ? 3 : 2);
        EXPECT_EQ(model->handoffError(), "");
        EXPECT_EQ(world.takeBeacons(), (Codes{{"a-ao-self-a"}, {isPaired ? "a-s-kids" : "a-s-pair"}}));
    }
    model->setSetupStep(1);
    world.takeBeacons();
    model->chooseCurrentAccountIsKids();
    EXPECT_EQ(world.takeBeacons(), (Codes{{"a-ao-kid-a"}, {"a-s-whos-parent"}}));
}

TEST_F(HandoffOperations, RefusedChoicesShowTheMessageSendTheirCodeAndRunNothing) {
    struct Case {
        const char* name;
        Choice choice;
        const char* code;
        const char* message;
    };
    auto padded = newParent("  mum \n");
    auto mismatch = newParent();
    mismatch.newConfirm = "other";
    auto noCurrentPassword = newParent();
    noCurrentPassword.needsCurrentAdminPassword = true;
    const Case cases[] = {
        {"blank name", newParent(" \t "), "a-hp-new-p1-val", "Enter a name for the parent account."},
        {"taken name, trimmed", padded, "a-hp-new-p1-val", "An account named 'mum' already exists on this Mac."},
        {"new passwords differ", mismatch, "a-hp-new-p1-val", "The two passwords don't match."},
        {"current password missing", noCurrentPassword, "a-hp-new-p1-val",
         "Enter the password for this account so macOS can give the new parent account startup unlock access."},
        {"no account chosen", existingParent(std::nullopt), "a-hp-ex-s-p0-val",
         "Pick an account to use as the parent administrator."},
        {"administrator without password", existingParent(MacExistingAccountCandidate{"mum", 1002, true, true}), "a-hp-ex-a-p1-val",
         "Set a password for mum before making it an administrator."},
        {"standard, passwords differ", existingParent(zoeWithoutPassword, "a", "b"), "a-hp-ex-s-p1-val",
         "The two passwords don't match."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->handoffError.set("an earlier failure");
        world.takeBeacons();
        model->prepareParentHandoff(c.choice);
        EXPECT_EQ(model->handoffError(), c.message);
        EXPECT_EQ(world.takeBeacons(), (Codes{{c.code}}));
        EXPECT_FALSE(model->isPreparingHandoff());
        EXPECT_EQ(background.held(), 0u);
    }
    EXPECT_EQ(world.machine.passwordChecks, 0);
    EXPECT_TRUE(world.helperPrograms.calls("helper").empty());
}

TEST_F(HandoffOperations, TheCurrentPasswordIsCheckedOffTheUiThreadBeforeAnythingIsMade) {
    onWhosParentPage();
    auto choice = newParent();
    choice.needsCurrentAdminPassword = true;
    choice.currentAdminPassword = "guess";
    model->prepareParentHandoff(choice);
    EXPECT_EQ(world.machine.passwordChecks, 0) << "the check waits for the background";
    EXPECT_FALSE(model->isPreparingHandoff()) << "a password check prepares nothing yet";
    model->prepareParentHandoff(choice);
    ASSERT_EQ(background.held(), 1u) << "a second press starts nothing";

    background.finish();
    EXPECT_EQ(world.machine.passwordChecks, 1);
    EXPECT_EQ(model->handoffError(), incorrectPassword);
    EXPECT_EQ(world.takeBeacons(), (Codes{{"a-hp-new-p1-val"}}));
    EXPECT_FALSE(model->isPreparingHandoff());
    EXPECT_EQ(background.held(), 0u);
    EXPECT_TRUE(world.helperPrograms.calls("helper").empty());

    choice.currentAdminPassword = "kid's own";
    model->prepareParentHandoff(choice);
    EXPECT_FALSE(model->isPreparingHandoff());
    background.finish();
    EXPECT_EQ(model->handoffError(), "");
    ASSERT_EQ(background.held(), 1u) << "the helper run follows the check";
    EXPECT_TRUE(model->isPreparingHandoff());
    background.finish();
    const auto credentials = world.helperPrograms.handedFile(1, 3);
    ASSERT_TRUE(credentials.has_value());
    EXPECT_EQ(nlohmann::json::parse(credentials->contents).at("kidPassword"), "kid's own");
    EXPECT_EQ(world.takeBeacons(), (Codes{{"a-hp-new-p1-ok", "a-s-sign-in-parent"}}));
}

TEST_F(HandoffOperations, ANewParentIsHandedToTheHelperAndTheBuiltRecordIsKept) {
    onWhosParentPage();
    world.clock.advance(1500ms);
    const int healthReads = world.machine.healthReads;
    model->prepareParentHandoff(newParent("  dad\n"));
    EXPECT_TRUE(model->isPreparingHandoff());
    model->prepareParentHandoff(newParent("other"));
    ASSERT_EQ(background.held(), 1u);
    background.finish();

    const auto calls = world.helperPrograms.calls("helper");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 3u);
    EXPECT_EQ(calls[0][0], "prepare-parent-handoff");
    EXPECT_TRUE(std::filesystem::path(calls[0][1]).is_absolute());
    EXPECT_TRUE(std::filesystem::path(calls[0][2]).is_absolute());

    const auto record = world.helperPrograms.handedFile(1, 2);
    ASSERT_TRUE(record.has_value());
    const auto written = nlohmann::ordered_json::parse(record->contents);
    std::vector<std::string> keys;
    for (const auto& item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"appBundlePath", "createdAtUtc", "createdParentAccount", "expiresAtUtc", "kidUid",
                                              "kidUserName", "parentUid", "parentUserName", "setParentPassword"}));
    EXPECT_EQ(written["createdAtUtc"], "2026-06-01T00:00:01Z");
    EXPECT_EQ(written["expiresAtUtc"], "2026-06-01T01:00:01Z");
    EXPECT_EQ(written["parentUserName"], "dad");
    EXPECT_EQ(written["appBundlePath"], "/opt/Norvale Vantor.app");

    const auto credentials = world.helperPrograms.handedFile(1, 3);
    ASSERT_TRUE(credentials.has_value());
    EXPECT_EQ(credentials->mode, "600");
    EXPECT_EQ(nlohmann::json::parse(credentials->contents), (nlohmann::json{{"mode", "create"},
                                                                            {"parentUserName", "dad"},
                                                                            {"parentPassword", "new pass"},
                                                                            {"kidUserName", "kid"},
                                                                            {"kidPassword", ""}}));
    EXPECT_TRUE(filesLeft().empty());

    const auto start = contracts::Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}} + 1s;
    EXPECT_EQ(model->activeHandoff(),
              VantorSetupHandoff::make("dad", 0, "kid", 1001, true, true, "/opt/Norvale Vantor.app", start));
    EXPECT_EQ(model->parentHandoffSubstep(), ParentHandoffSubstep::signInAsParent);
    EXPECT_EQ(world.takeBeacons(), (Codes{{"a-hp-new-p1-ok", "a-s-sign-in-parent"}}));
    EXPECT_EQ(world.machine.healthReads, healthReads + 1);
    EXPECT_FALSE(model->isPreparingHandoff());
    EXPECT_EQ(model->handoffError(), "");
}

TEST_F(HandoffOperations, AnExistingAccountKeepsItsPasswordAndTheInstalledRecordWins) {
    struct Case {
        MacExistingAccountCandidate candidate;
        const char* password;
        const char* okCode;
        bool setsPassword;
    };
    const Case cases[] = {
        {mumWithPassword, "", "a-hp-ex-a-p0-ok", false},
        {zoeWithoutPassword, "zoe's new", "a-hp-ex-s-p1-ok", true},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate.userName);
        onWhosParentPage();
        model->prepareParentHandoff(existingParent(c.candidate, c.password, c.password));
        // The helper installs its own record, with the time it took.
        const auto installed = VantorSetupHandoff::make(c.candidate.userName, c.candidate.uid, "kid", 1001, false,
                                                        c.setsPassword, "/opt/Norvale Vantor.app", world.clock.now() + 5s);
        world.machine.handoff = installed;
        background.finish();
        ++run;

        const auto record = world.helperPrograms.handedFile(run, 2);
        ASSERT_TRUE(record.has_value());
        const auto written = nlohmann::json::parse(record->contents);
        EXPECT_EQ(written["parentUid"], c.candidate.uid);
        EXPECT_EQ(written["createdParentAccount"], false);
        EXPECT_EQ(written["setParentPassword"], c.setsPassword);
        const auto credentials = world.helperPrograms.handedFile(run, 3);
        ASSERT_TRUE(credentials.has_value());
        EXPECT_EQ(nlohmann::json::parse(credentials->contents), (nlohmann::json{{"mode", "promote"},
                                                                                {"parentUserName", c.candidate.userName},
                                                                                {"parentPassword", c.password},
                                                                                {"kidUserName", "kid"},
                                                                                {"kidPassword", ""}}));
        EXPECT_EQ(model->activeHandoff(), installed);
        EXPECT_EQ(world.takeBeacons(), (Codes{{c.okCode, "a-s-sign-in-parent"}}));
        EXPECT_TRUE(filesLeft().empty());
    }
}

TEST_F(HandoffOperations, AFailedPreparationShowsWhyAndLeavesNoFileBehind) {
    struct Case {
        const char* name;
        std::function<void(ModelWorld&)> arrange;
        Choice choice;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"authorization dismissed", [](ModelWorld& w) {
             w.helperPrograms.probeAnswers(1);
             w.helperPrograms.pkexecAnswers(126);
         }, existingParent(zoeWithoutPassword, "p", "p"), "a-hp-ex-s-p1-auth",
         "Administrator permission is required to set up the parent account."},
        {"helper failed", [](ModelWorld& w) { w.helperPrograms.helperWrites("sysadminctl: not allowed\n", 2); },
         newParent(), "a-hp-new-p1-err", "sysadminctl: not allowed\n"},
        {"name not UTF-8", [](ModelWorld&) {}, existingParent(MacExistingAccountCandidate{"mu\xFFm", 1002, true, false}), "a-hp-ex-a-p0-err",
         "The credentials could not be written: parentUserName is not valid UTF-8."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld own;
        kidsMachine(own);
        c.arrange(own);
        testing::ManualUiExecutor ownUi;
        testing::HeldBackgroundRunner ownBackground;
        auto kidModel = own.makeModel(ownUi, ownBackground);
        kidModel->setSetupStep(1);
        kidModel->chooseCurrentAccountIsKids();
        own.takeBeacons();

        kidModel->prepareParentHandoff(c.choice);
        ownBackground.finishAll();
        EXPECT_EQ(kidModel->handoffError(), c.message);
        EXPECT_EQ(own.takeBeacons(), (Codes{{c.code}}));
        EXPECT_FALSE(kidModel->isPreparingHandoff());
        EXPECT_FALSE(kidModel->activeHandoff().has_value());
        EXPECT_EQ(kidModel->parentHandoffSubstep(), ParentHandoffSubstep::whosParent);
        const auto left = std::filesystem::exists(own.privateFolder())
                              ? platform::testing::TemporaryFolder::names(own.privateFolder())
                              : std::vector<std::string>{};
        EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    }
}

TEST_F(HandoffOperations, SelfPromotionChecksTheNewPasswordFirst) {
    kidIsAdmin = false;
    openApp();
    struct Case {
        const char* password;
        const char* confirm;
        const char* message;
    };
    const Case cases[] = {
        {"", "", "Set a password for kid before making it an administrator."},
        {"one", "two", "The two passwords don't match."},
    };
    for (const auto& c : cases) {
        model->promoteCurrentAccountToParent(true, c.password, c.confirm);
        EXPECT_EQ(model->handoffError(), c.message);
        EXPECT_EQ(world.takeBeacons(), (Codes{{"a-hp-self-p1-val"}}));
        EXPECT_FALSE(model->isPreparingHandoff());
        EXPECT_EQ(background.held(), 0u);
    }
}

TEST_F(HandoffOperations, ASelfPromotionThatTookOpensTheWizard) {
    for (const bool isPaired : {false, true}) {
        SCOPED_TRACE(isPaired ? "paired" : "not paired");
        kidIsAdmin = false;
        paired = isPaired;
        openApp();
        ASSERT_EQ(model->startupRoute().kind, Route::needAdminSignIn);
        const int healthReads = world.machine.healthReads;
        model->promoteCurrentAccountToParent(true, "new pass", "new pass");
        EXPECT_TRUE(model->isPreparingHandoff());
        model->promoteCurrentAccountToParent(true, "new pass", "new pass");
        ASSERT_EQ(background.held(), 1u);
        world.machine.admins = {"root", "_mbsetupuser", "kid", "mum"};
        background.finish();

        const auto calls = world.helperPrograms.calls("helper");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().at(0), "promote-current-parent");
        EXPECT_EQ(model->adminAccountNames(), (std::vector<std::string>{"kid", "mum"}));
        EXPECT_TRUE(model->isCurrentUserAdmin());
        EXPECT_EQ(model->startupRoute(), MacSetupStartupRoute{});
        EXPECT_EQ(model->setupStep(), isPaired ? 3 : 2);
        EXPECT_TRUE(model->setupOpen());
        const std::string key = isPaired ? "a-s-kids" : "a-s-pair";
        EXPECT_EQ(world.takeBeacons(), (Codes{{key}, {"a-hp-self-p1-ok", key}}));
        EXPECT_EQ(world.machine.healthReads, healthReads + 1);
        EXPECT_FALSE(model->isPreparingHandoff());
        EXPECT_TRUE(filesLeft().empty());
    }
}

TEST_F(HandoffOperations, ASelfPromotionThatDidNotTakeOrFailedKeepsTheRoute) {
    struct Case {
        const char* name;
        std::function<void(ModelWorld&)> arrange;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"still standard", [](ModelWorld&) {}, "a-hp-self-p0-err",
         "macOS did not add kid to the administrator group. Try again or sign in as an administrator."},
        {"authorization dismissed", [](ModelWorld& w) {
             w.helperPrograms.probeAnswers(1);
             w.helperPrograms.pkexecAnswers(126);
         }, "a-hp-self-p0-auth", "Administrator permission is required to make kid an administrator."},
        {"helper failed", [](ModelWorld& w) { w.helperPrograms.helperWrites("dseditgroup: denied\n", 1); },
         "a-hp-self-p0-err", "dseditgroup: denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld own;
        kidsMachine(own, false);
        c.arrange(own);
        testing::ManualUiExecutor ownUi;
        testing::HeldBackgroundRunner ownBackground;
        auto kidModel = own.makeModel(ownUi, ownBackground);
        kidModel->promoteCurrentAccountToParent(false, "ignored", "");
        ownBackground.finishAll();
        EXPECT_EQ(kidModel->handoffError(), c.message);
        EXPECT_EQ(own.takeBeacons(), (Codes{{c.code}}));
        EXPECT_EQ(kidModel->startupRoute().kind, Route::needAdminSignIn);
        EXPECT_EQ(kidModel->setupStep(), 0);
        EXPECT_FALSE(kidModel->isCurrentUserAdmin());
        EXPECT_FALSE(kidModel->isPreparingHandoff());
        const auto handed = own.helperPrograms.handedFile(1, 2);
        if (handed) {
            EXPECT_EQ(nlohmann::json::parse(handed->contents).at("parentPassword"), "") << "no password asked, none set";
        }
    }
}

TEST_F(HandoffOperations, StartingOverGoesBackToTheFirstQuestionEvenWhilePreparing) {
    struct Case {
        bool isPaired;
        bool isAdmin;
        Route route;
        int step;
        const char* stepCode;
        const char* screenCode;
    };
    const Case cases[] = {
        {false, true, Route::wizard, 1, "a-s-parent", "a-s-whose-account"},
        {true, true, Route::wizard, 3, "a-s-kids", "a-s-kids"},
        {false, false, Route::needAdminSignIn, 1, "a-s-parent", "a-s-need-admin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.isPaired << c.isAdmin);
        kidIsAdmin = c.isAdmin;
        paired = c.isPaired;
        world.machine.handoff = VantorSetupHandoff::make("mum", 1002, "kid", 1001, false, false, "", world.clock.now());
        openApp();
        ASSERT_EQ(model->startupRoute().kind, Route::waitingForParent);
        model->parentHandoffSubstep.set(ParentHandoffSubstep::signInAsParent);
        model->isPreparingHandoff.set(true);
        model->handoffError.set("old");
        model->startOverFromHandoff();
        EXPECT_EQ(model->handoffError(), "");
        ASSERT_EQ(background.held(), 1u);
        background.finish();

        EXPECT_EQ(world.helperPrograms.calls("helper").back(), (std::vector<std::string>{"clear-handoff"}));
        EXPECT_FALSE(model->activeHandoff().has_value());
        EXPECT_FALSE(model->resumedFromParentHandoff());
        EXPECT_FALSE(model->showWelcomeBackRecap());
        EXPECT_EQ(model->parentHandoffSubstep(), ParentHandoffSubstep::whoseAccount);
        EXPECT_EQ(model->startupRoute().kind, c.route);
        EXPECT_EQ(model->setupStep(), c.step);
        EXPECT_EQ(world.takeBeacons(), (Codes{{c.stepCode}, {"a-ho-startover-ok", c.screenCode}}));
        model->isPreparingHandoff.set(false);
    }
}

TEST_F(HandoffOperations, AStartOverThatFailsChangesNothingElse) {
    struct Case {
        const char* name;
        std::function<void(ModelWorld&)> arrange;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"authorization dismissed", [](ModelWorld& w) {
             w.helperPrograms.probeAnswers(1);
             w.helperPrograms.pkexecAnswers(126);
         }, "a-ho-startover-auth", "Administrator permission is required to start over."},
        {"helper failed", [](ModelWorld& w) { w.helperPrograms.helperWrites("rm: busy\n", 1); }, "a-ho-startover-err",
         "rm: busy\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld own;
        kidsMachine(own);
        own.machine.handoff = VantorSetupHandoff::make("mum", 1002, "kid", 1001, false, false, "", own.clock.now());
        c.arrange(own);
        testing::ManualUiExecutor ownUi;
        testing::HeldBackgroundRunner ownBackground;
        auto kidModel = own.makeModel(ownUi, ownBackground);
        kidModel->startOverFromHandoff();
        ownBackground.finishAll();
        EXPECT_EQ(kidModel->handoffError(), c.message);
        EXPECT_EQ(own.takeBeacons(), (Codes{{c.code}}));
        EXPECT_EQ(kidModel->activeHandoff(), own.machine.handoff);
        EXPECT_EQ(kidModel->startupRoute().kind, Route::waitingForParent);
        EXPECT_EQ(kidModel->setupStep(), 0);
    }
}

TEST_F(HandoffOperations, TheParentLeavesTheWelcomeBackRecapForPairingOrTheChildren) {
    for (const bool isPaired : {false, true}) {
        SCOPED_TRACE(isPaired ? "paired" : "not paired");
        paired = isPaired;
        world.machine.handoff = VantorSetupHandoff::make("kid", 1001, "zoe", 1003, false, false, "", world.clock.now());
        openApp();
        ASSERT_TRUE(model->showWelcomeBackRecap());
        model->continueFromWelcomeBack();
        EXPECT_FALSE(model->showWelcomeBackRecap());
        EXPECT_EQ(model->setupStep(), isPaired ? 3 : 2);
        EXPECT_EQ(world.takeBeacons(), (Codes{{"a-ho-resume"}, {isPaired ? "a-s-kids" : "a-s-pair"}}));
    }
}

TEST_F(HandoffOperations, LoggingOutReturnsAtOnceAndEndsTheSessionInTheBackground) {
    model->logOutCurrentUser();
    EXPECT_EQ(world.takeBeacons(), (Codes{{"a-ho-signout"}}));
    EXPECT_EQ(world.machine.logouts, 0);
    ASSERT_EQ(background.held(), 1u);
    background.finish();
    EXPECT_EQ(world.machine.logouts, 1);
}

}  // namespace handoff_operations_cases
}  // namespace norvale::app
