#include "model/app_model.hpp"

#include <gtest/gtest.h>

#include "model/testing/held_background_runner.hpp"
#include "model/testing/manual_ui_executor.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app {
namespace {

using namespace std::chrono_literals;
using Route = contracts::MacSetupStartupRoute::Kind;
using Codes = std::vector<std::string>;

const contracts::Timestamp appModelNow = contracts::Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 5 / 4}} + 9h;

// Records every beacon in the order the model sends them.
class RecordingBeacon final : public SetupBeaconSender {
public:
    explicit RecordingBeacon(std::vector<Codes>& sends, std::vector<Codes>& lastSends) : sends_(sends), lastSends_(lastSends) {}
    void send(Codes codes) override { sends_.push_back(std::move(codes)); }
    void sendBeforeQuitting(Codes codes, double limitSeconds) override {
        EXPECT_EQ(limitSeconds, 2.0);
        lastSends_.push_back(std::move(codes));
    }

private:
    std::vector<Codes>& sends_;
    std::vector<Codes>& lastSends_;
};

// The machine as the fake readers show it; tests change it before building the model.
struct FakeMachine {
    std::string userName = "alice";
    std::uint32_t uid = 1000;
    std::vector<std::string> admins{"root", "alice"};
    contracts::VantorSafeguardConfiguration safeguards{};
    std::optional<contracts::VantorSetupHandoff> handoff{};
    std::optional<bool> fullDiskAccess{};
    std::vector<contracts::VantorHealthFinding> findings{};
    std::vector<AccountSnapshot> accounts{{"alice", 1000, true, false, "alice"}, {"kid", 1001, false, false, "kid"}};
    std::vector<ServiceSnapshot> services{{"daemon", true, true, "/usr/sbin/x"}};
    int healthReads = 0;
};

contracts::VantorHealthFinding findingNamed(std::string id) {
    contracts::VantorHealthFinding finding;
    finding.id = std::move(id);
    return finding;
}

contracts::VantorSafeguardConfiguration pairedConfiguration() {
    contracts::VantorSafeguardConfiguration configuration;
    configuration.remoteEnabled = true;
    configuration.remoteDeviceId = "dev-1";
    configuration.watchedAccountUids = {"1001"};
    return configuration;
}

contracts::VantorSetupHandoff handoffFor(std::string parent, std::uint32_t parentUid) {
    return contracts::VantorSetupHandoff::make(std::move(parent), parentUid, "Kid", 1001, false, false, "",
                                               appModelNow - 10min);
}

class AppModelTest : public ::testing::Test {
protected:
    platform::testing::TemporaryFolder folder;
    platform::testing::FakeWallClock clock{appModelNow};
    AppUserDefaults defaults{folder / "user-defaults.json"};
    testing::ManualUiExecutor ui;
    testing::HeldBackgroundRunner background;
    FakeMachine machine;
    std::vector<Codes> sends;
    std::vector<Codes> lastSends;
    std::vector<std::string> beaconServiceUrls;
    int browserChecks = 0;
    int windowsHidden = 0;
    std::optional<std::string> apiUrlFromEnvironment;

    MacSystemReaders readers() {
        MacSystemReaders readers;
        readers.userName = [this] { return machine.userName; };
        readers.uid = [this] { return machine.uid; };
        readers.adminUsers = [this] { return machine.admins; };
        readers.loadSafeguards = [this] { return machine.safeguards; };
        readers.loadHandoff = [this] { return machine.handoff; };
        readers.lumiskFullDiskAccess = [this] { return machine.fullDiskAccess; };
        readers.health = [this](const contracts::VantorSafeguardConfiguration&) {
            ++machine.healthReads;
            SystemHealthEvaluation evaluation;
            evaluation.report.generatedAt = clock.now();
            evaluation.report.findings = machine.findings;
            evaluation.accounts = machine.accounts;
            evaluation.services = machine.services;
            return evaluation;
        };
        readers.hasBlankPassword = [](const std::string&) { return false; };
        readers.hasSecureToken = [](const std::string&) { return false; };
        readers.chromeLumiskInstalled = [] { return false; };
        return readers;
    }

    std::unique_ptr<AppModel> makeModel() {
        AppModel::Services uses{.clock = clock,
                                .defaults = defaults,
                                .ui = ui,
                                .background = background,
                                .makeBeacon =
                                    [this](std::string_view serviceUrl) {
                                        beaconServiceUrls.emplace_back(serviceUrl);
                                        return std::make_unique<RecordingBeacon>(sends, lastSends);
                                    },
                                .lumiskBrowsers =
                                    [this] {
                                        ++browserChecks;
                                        return std::pair{true, false};
                                    },
                                .hideWindows = [this] { ++windowsHidden; },
                                .hostName = "Alice's computer",
                                .timeZoneId = "Europe/Oslo",
                                .apiUrlFromEnvironment = apiUrlFromEnvironment,
                                .firstPersonUid = 1000};
        return std::make_unique<AppModel>(readers(), std::move(uses));
    }

    // A model on the wizard's open guide at `step`, its start beacons forgotten.
    std::unique_ptr<AppModel> openGuideAt(int step) {
        auto model = makeModel();
        model->setSetupStep(step);
        sends.clear();
        return model;
    }

    // A model on the dashboard (guide closed), its start beacons forgotten.
    std::unique_ptr<AppModel> dashboard() {
        machine.safeguards = pairedConfiguration();
        auto model = makeModel();
        EXPECT_FALSE(model->setupOpen());
        sends.clear();
        return model;
    }
};

TEST_F(AppModelTest, StartUpDecidesRouteGuideStepScreenAndStartBeacons) {
    struct Case {
        const char* name;
        std::function<void(FakeMachine&)> arrange;
        Route route;
        bool setupOpen;
        int step;
        const char* screenKey;
        std::vector<Codes> beacons;
    };
    const std::string noFindings = SetupBeacon::healthCheck({});
    const Case cases[] = {
        {"fresh machine", [](FakeMachine&) {}, Route::wizard, true, 0, "welcome",
         {{"a-l", "a-ac-ra-a1-s1-e0-h0", "a-s-welcome"}}},
        {"paired and watching, completion derived",
         [](FakeMachine& m) { m.safeguards = pairedConfiguration(); }, Route::home, false, 0,
         "welcome", {{"a-o"}, {noFindings}}},
        {"paired but without watched children",
         [](FakeMachine& m) {
             m.safeguards = pairedConfiguration();
             m.safeguards.watchedAccountUids.clear();
         },
         Route::wizard, true, 0, "welcome", {{"a-l", "a-ac-ra-a1-s1-e0-h0", "a-s-welcome"}}},
        {"paired, watching, but marked not completed",
         [](FakeMachine& m) {
             m.safeguards = pairedConfiguration();
             m.safeguards.setupCompleted = false;
         },
         Route::wizard, true, 0, "welcome", {{"a-l", "a-ac-ra-a1-s1-e0-h0", "a-s-welcome"}}},
        {"unpaired but marked completed",
         [](FakeMachine& m) { m.safeguards.setupCompleted = true; }, Route::wizard, true, 0,
         "welcome", {{"a-l", "a-ac-ra-a1-s1-e0-h0", "a-s-welcome"}}},
        {"not an administrator",
         [](FakeMachine& m) { m.admins = {"root", "bob"}; }, Route::needAdminSignIn, true, 0,
         "need-admin", {{"a-l", "a-ac-rs-a1-s1-e0-h0", "a-s-need-admin"}}},
        {"hand-off back to this parent, unpaired",
         [](FakeMachine& m) { m.handoff = handoffFor("alice", 1000); },
         Route::resumeAsParent, true, 2, "welcome-back", {{"a-l", "a-ac-ra-a1-s1-e0-h1", "a-s-welcome-back"}}},
        {"hand-off back to this parent, paired, already completed",
         [](FakeMachine& m) {
             m.safeguards = pairedConfiguration();
             m.handoff = handoffFor("alice", 1000);
         },
         Route::resumeAsParent, true, 3, "welcome-back", {{"a-l", "a-ac-ra-a1-s1-e0-h1", "a-s-welcome-back"}}},
        {"hand-off for another parent, even when paired and completed",
         [](FakeMachine& m) {
             m.safeguards = pairedConfiguration();
             m.handoff = handoffFor("Parent", 1002);
         },
         Route::waitingForParent, true, 0, "wait-parent", {{"a-l", "a-ac-ra-a1-s1-e0-h1", "a-s-wait-parent"}}},
    };
    for (const auto& c : cases) {
        machine = FakeMachine{};
        sends.clear();
        c.arrange(machine);
        const auto model = makeModel();
        EXPECT_EQ(model->startupRoute().kind, c.route) << c.name;
        EXPECT_EQ(model->setupOpen(), c.setupOpen) << c.name;
        EXPECT_EQ(model->setupStep(), c.step) << c.name;
        EXPECT_EQ(model->currentSetupScreenKey(), c.screenKey) << c.name;
        EXPECT_EQ(sends, c.beacons) << c.name;
        EXPECT_EQ(model->activeHandoff().has_value(), machine.handoff.has_value()) << c.name;
        EXPECT_EQ(AppModel::current(), model.get()) << c.name;
    }
    EXPECT_EQ(AppModel::current(), nullptr) << "a released model is no longer current";
}

TEST_F(AppModelTest, AccountCodeCountsPersonAccountsOnlyAndCapsAtThree) {
    machine.accounts = {
        {"a1", 1000, true, false, ""}, {"a2", 1001, true, false, ""}, {"a3", 1002, true, false, ""},
        {"a4", 1003, true, false, ""}, {"sys", 999, true, false, ""},  {"s1", 1004, false, false, ""},
        {"s2", 1005, false, false, ""}, {"svc", 200, false, false, ""},
    };
    makeModel();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].at(1), "a-ac-ra-a3-s2-e0-h0");
}

TEST_F(AppModelTest, AdministratorsShownWithoutRootAndUnderscoreNamesButTheCurrentUserMatchedUnfiltered) {
    struct Case {
        std::vector<std::string> admins;
        std::string user;
        std::vector<std::string> shown;
        bool currentIsAdmin;
    };
    const Case cases[] = {
        {{"root", "_mbsetup", "alice", "bob"}, "alice", {"alice", "bob"}, true},
        {{"root", "_mbsetup"}, "alice", {}, false},
        {{"root", "_mbsetup"}, "_mbsetup", {}, true},
        {{"Alice"}, "alice", {"Alice"}, false},
    };
    for (const auto& c : cases) {
        machine.admins = c.admins;
        machine.userName = c.user;
        const auto model = makeModel();
        EXPECT_EQ(model->adminAccountNames(), c.shown) << c.user;
        EXPECT_EQ(model->isCurrentUserAdmin(), c.currentIsAdmin) << c.user;
    }
}

TEST_F(AppModelTest, ResumedHandOffPreselectsTheKidByUidOrByNameInAnyCaseInMemoryOnly) {
    struct Case {
        const char* name;
        std::vector<AccountSnapshot> rows;
        std::vector<std::string> watchedBefore;
        std::vector<bool> ticked;
        std::vector<std::string> watchedAfter;
    };
    const Case cases[] = {
        {"by uid", {{"alice", 1000, true, false, ""}, {"renamed", 1001, false, false, ""}}, {}, {false, true}, {"1001"}},
        {"by name in another case", {{"KID", 1500, false, false, ""}, {"other", 1600, false, false, ""}}, {"1600"},
         {true, false}, {"1600", "1001"}},
        {"already watched", {{"kid", 1001, false, false, ""}}, {"1001"}, {true}, {"1001"}},
    };
    for (const auto& c : cases) {
        machine.accounts = c.rows;
        machine.safeguards.watchedAccountUids = c.watchedBefore;
        machine.handoff = handoffFor("alice", 1000);
        const auto model = makeModel();
        std::vector<bool> ticked;
        for (const auto& row : model->accounts()) ticked.push_back(row.isChild);
        EXPECT_EQ(ticked, c.ticked) << c.name;
        EXPECT_EQ(model->safeguards().watchedAccountUids, c.watchedAfter) << c.name;
        EXPECT_TRUE(model->resumedFromParentHandoff()) << c.name;
    }
}

TEST_F(AppModelTest, StartUpTakesNameTimeZoneAndWaitingScreenFromTheConfigurationAndTheNote) {
    PairingClaimNote(defaults).record(appModelNow - 1h);
    auto model = makeModel();
    EXPECT_EQ(model->deviceName(), "Alice's computer");
    EXPECT_EQ(model->selectedTimeZoneId(), machine.safeguards.approvedTimeZoneId);
    EXPECT_EQ(model->pairingWait(), PairingWaitScreen{});

    machine.safeguards = pairedConfiguration();
    machine.safeguards.remoteDeviceName = "Kids' Mac";
    machine.safeguards.approvedTimeZoneId = "Asia/Tokyo";
    model = makeModel();
    EXPECT_EQ(model->deviceName(), "Kids' Mac");
    EXPECT_EQ(model->selectedTimeZoneId(), "Asia/Tokyo");
    EXPECT_EQ(model->pairingWait(), std::nullopt);
    EXPECT_EQ(PairingClaimNote(defaults).sentAt(), std::nullopt) << "a paired machine drops the note";
}

TEST_F(AppModelTest, StepHookSendsTheStepKeyAndTheLumiskExitOnce) {
    auto model = openGuideAt(5);
    model->setSetupStep(5);
    model->setSetupStep(4);
    EXPECT_EQ(sends, (std::vector<Codes>{{"a-s-web-monitoring"}})) << "going back is no exit";
    model->setSetupStep(5);
    model->setSetupStep(6);
    model->setSetupStep(5);
    model->setSetupStep(6);
    model->setSetupStep(7);
    const std::vector<Codes> expected{{"a-s-web-monitoring"}, {"a-s-lumisk"}, {"a-lk-c1-b0"},  {"a-s-timezone"},
                                      {"a-s-lumisk"},         {"a-s-timezone"}, {"a-s-activate"}};
    EXPECT_EQ(sends, expected);
    EXPECT_EQ(browserChecks, 1);
    EXPECT_TRUE(model->lumiskExit.sent);
}

TEST_F(AppModelTest, StepHookSendsNothingWhileTheGuideIsClosed) {
    auto model = dashboard();
    model->setSetupStep(5);
    model->setSetupStep(6);
    EXPECT_TRUE(sends.empty());
    EXPECT_FALSE(model->lumiskExit.sent);
}

TEST_F(AppModelTest, ScreenKeyOfTheParentStepFollowsTheSubstep) {
    auto model = openGuideAt(1);
    EXPECT_EQ(model->currentSetupScreenKey(), "whose-account");
    model->parentHandoffSubstep = ParentHandoffSubstep::whosParent;
    EXPECT_EQ(model->currentSetupScreenKey(), "whos-parent");
    model->parentHandoffSubstep = ParentHandoffSubstep::signInAsParent;
    EXPECT_EQ(model->currentSetupScreenKey(), "sign-in-parent");
    model->setSetupStep(8);
    EXPECT_EQ(model->currentSetupScreenKey(), "done");
    model->setSetupStep(12);
    EXPECT_EQ(model->currentSetupScreenKey(), "step12");
}

TEST_F(AppModelTest, QuittingSendsTheScreenAndAnUnsentLumiskExitWithinTwoSeconds) {
    auto model = openGuideAt(5);
    model->quitting();
    model->quitting();
    EXPECT_EQ(lastSends, (std::vector<Codes>{{"a-x-lumisk", "a-lk-c1-b0"}, {"a-x-lumisk"}}));
    EXPECT_EQ(windowsHidden, 2);
    EXPECT_TRUE(sends.empty());

    lastSends.clear();
    windowsHidden = 0;
    auto closed = dashboard();
    closed->quitting();
    EXPECT_TRUE(lastSends.empty());
    EXPECT_EQ(windowsHidden, 0);
}

TEST_F(AppModelTest, HealthRefreshKeepsTicksAndNicknamesByNameInTheFreshOrder) {
    auto model = makeModel();
    auto rows = model->accounts();
    rows[1].isChild = true;
    rows[1].childNickname = "Sunny";
    rows[0].childNickname = "";
    model->accounts = rows;

    machine.accounts = {{"new", 1002, false, false, "new"},
                        {"kid", 1001, true, false, "kid"},
                        {"alice", 1000, true, false, "alice"}};
    machine.fullDiskAccess = true;
    model->refreshHealth();
    const std::vector<AccountSnapshot> expected{{"new", 1002, false, false, "new"},
                                                {"kid", 1001, true, true, "Sunny"},
                                                {"alice", 1000, true, false, "alice"}};
    EXPECT_EQ(model->accounts(), expected);
    EXPECT_EQ(model->lumiskFullDiskAccess(), true);

    machine.accounts = {{"kid", 1001, false, false, "kid"}};
    model->refreshHealth();
    EXPECT_EQ(model->accounts(), (std::vector<AccountSnapshot>{{"kid", 1001, false, true, "Sunny"}}))
        << "vanished rows are dropped";
}

TEST_F(AppModelTest, PublishedFieldsTellObserversOfRealChanges) {
    auto model = makeModel();
    std::vector<std::string> heard;
    model->accounts.observe([&](const auto&) { heard.push_back("accounts"); });
    model->healthReport.observe([&](const auto&) { heard.push_back("healthReport"); });
    model->services.observe([&](const auto&) { heard.push_back("services"); });
    model->statusMessage.observe([&](const std::string& text) { heard.push_back("status " + text); });
    model->observeSetupStep([&](int step) { heard.push_back("step " + std::to_string(step)); });

    model->statusMessage = "Repairing";
    model->statusMessage = "Repairing";
    model->setSetupStep(2);
    machine.findings = {findingNamed("daemon")};
    machine.accounts.push_back({"new", 1002, false, false, "new"});
    model->refreshHealth();
    EXPECT_EQ(heard, (std::vector<std::string>{"status Repairing", "step 2", "healthReport", "accounts"}))
        << "unchanged services say nothing";
}

TEST(PublishedField, AnObserverWhoseOwnerHasGoneIsSilentAndDroppedAtTheNextChange) {
    Published<int> field;
    std::vector<std::string> heard;
    bool stepAlive = true;
    field.observe([&](int value) { heard.push_back("page " + std::to_string(value)); });
    field.observe([&](int value) { heard.push_back("step " + std::to_string(value)); }, [&] { return stepAlive; });
    field = 1;
    stepAlive = false;
    field = 2;
    EXPECT_EQ(heard, (std::vector<std::string>{"page 1", "step 1", "page 2"}));
    EXPECT_EQ(field.observerCount(), 1u);
}

TEST(PublishedField, AnAssignmentFromInsideAnObserverReachesEveryLiveObserverOnce) {
    Published<int> field;
    std::vector<std::string> heard;
    bool firstAlive = true;
    field.observe([&](int value) {
        heard.push_back("first " + std::to_string(value));
        firstAlive = false;  // its owner goes while the change is told
        if (value == 1) field = 2;
    }, [&] { return firstAlive; });
    field.observe([&](int value) { heard.push_back("second " + std::to_string(value)); });
    field = 1;
    EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "second 2", "second 2"}));
    EXPECT_EQ(field.observerCount(), 2u) << "nothing is dropped inside the outer assignment";
    field = 3;
    EXPECT_EQ(field.observerCount(), 1u);
}

TEST_F(AppModelTest, RepairResultComparesFindingsBeforeAndAfter) {
    struct Case {
        std::vector<std::string> before;
        std::vector<std::string> after;
        bool failed;
        const char* code;
    };
    const Case cases[] = {
        {{"a", "b"}, {}, false, "a-hr-fix-ok"},
        {{"a", "b"}, {"c", "d"}, false, "a-hr-fix-ok"},
        {{"a", "b"}, {"c", "b"}, false, "a-hr-fix-fail"},
        {{}, {}, false, "a-hr-fix-ok"},
        {{"a"}, {}, true, "a-hr-fix-err"},
    };
    for (const auto& c : cases) {
        machine.findings.clear();
        for (const auto& id : c.before) machine.findings.push_back(findingNamed(id));
        auto model = dashboard();
        model->homeButton(SetupBeacon::HomeButton::fix);
        machine.findings.clear();
        for (const auto& id : c.after) machine.findings.push_back(findingNamed(id));
        if (!c.failed) model->refreshHealth();
        model->repairEnded(c.failed);
        model->repairEnded(c.failed);
        EXPECT_EQ(sends, (std::vector<Codes>{{"a-o-fix"}, {c.code}})) << c.code << " once";
    }
}

TEST_F(AppModelTest, RepairButtonsReplaceThePendingRepairAndOtherButtonsKeepIt) {
    machine.findings = {findingNamed("a")};
    auto model = dashboard();
    model->homeButton(SetupBeacon::HomeButton::daemon);
    machine.findings = {findingNamed("b")};
    model->refreshHealth();
    model->homeButton(SetupBeacon::HomeButton::agent);
    model->homeButton(SetupBeacon::HomeButton::refresh);
    model->repairEnded(false);
    EXPECT_EQ(sends, (std::vector<Codes>{{"a-o-daemon"}, {"a-o-agent"}, {"a-o-refresh"}, {"a-hr-agent-fail"}}));
}

TEST_F(AppModelTest, WhileTheGuideIsOpenDashboardButtonsAndRepairsSendNothing) {
    auto model = openGuideAt(0);
    model->homeButton(SetupBeacon::HomeButton::repair);
    model->repairEnded(false);
    model->setSetupOpen(false);
    model->repairEnded(false);
    EXPECT_TRUE(sends.empty()) << "the open guide's repair was consumed without a code";
}

TEST_F(AppModelTest, FinishingTheGuideSendsTheSummaryAndClosesIt) {
    machine.accounts = {{"alice", 1000, true, true, ""}, {"kid", 1001, false, true, ""}, {"teen", 1002, false, true, ""}};
    machine.safeguards.childWebMonitoring = std::map<std::string, std::string>{{"1001", "off"}};
    auto model = openGuideAt(8);
    model->finishSetup();
    std::vector<Codes> expected;
    for (const auto& code : SetupBeacon::finished({"off", std::string(machine.safeguards.webMonitoringLevel("1002"))},
                                                  SupervisionLevel::standard)) {
        expected.push_back({code});
    }
    EXPECT_EQ(sends, expected);
    EXPECT_FALSE(model->setupOpen());
    ASSERT_EQ(model->selectedChildAccounts().size(), 2u) << "the current user is never a selected child";

    sends.clear();
    model->leftSetup("overview");
    model->quitting();
    EXPECT_TRUE(sends.empty());
    EXPECT_TRUE(lastSends.empty());
}

TEST_F(AppModelTest, LeavingTheGuideForAPageNamesStepAndPage) {
    auto model = openGuideAt(3);
    model->leftSetup("accounts");
    EXPECT_EQ(sends, (std::vector<Codes>{{"a-sb-kids-accounts"}}));
    EXPECT_TRUE(model->setupOpen());
}

TEST_F(AppModelTest, ServiceAddressFromConfigurationThenEnvironmentThenProduction) {
    struct Case {
        std::string configured;
        std::optional<std::string> environment;
        std::string expected;
    };
    const Case cases[] = {
        {" https://api.example.test \n", "https://env.test", "https://api.example.test"},
        {" \n", " https://env.test", " https://env.test"},
        {"", std::nullopt, std::string(AppModel::productionApiUrl)},
    };
    for (const auto& c : cases) {
        machine.safeguards.remoteApiBaseUrl = c.configured;
        apiUrlFromEnvironment = c.environment;
        beaconServiceUrls.clear();
        const auto model = makeModel();
        EXPECT_EQ(model->pairingApiUrl(), c.expected);
        EXPECT_EQ(beaconServiceUrls, std::vector<std::string>{c.expected}) << "the beacon is built once";
    }
    EXPECT_EQ(background.held(), 0u) << "start-up waits for its readers itself";
}

}  // namespace
}  // namespace norvale::app
