#include "wizard/activate_vantor_step_view.hpp"

#include <gtest/gtest.h>

#include <QTest>


#include "design/buttons.hpp"
#include "design/info_bar.hpp"
#include "design/text.hpp"
#include "design/badges.hpp"
#include "model/maximum_supervision_copy.hpp"
#include "model/testing/fake_lumisk_access_service.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"
#include "wizard/full_disk_access.hpp"
#include "wizard/maximum_supervision_card.hpp"
#include "wizard/maximum_supervision_status_view.hpp"
#include "wizard/supervision_choice_row.hpp"
#include "wizard/supervision_details_disclosure.hpp"

namespace norvale::app {
namespace supervision_step_cases {

using namespace maximum_supervision;
using testing::drainEvents;
using testing::waitUntil;
using Bar = ActivateVantorStepView::ResultBar;

const QString serviceName = QString::fromStdString(MaximumSupervisionCopy::serviceListName());

class SupervisionStepTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::FakeLumiskAccessService service;  // outlives the model's run
    testing::ScreensWorld screens;

    void SetUp() override { screens.world.lumiskAccessWait = service.options(); }

    AppModel& model() { return screens.model(); }
    const testing::FakeHelperPrograms& helper() { return screens.world.helperPrograms; }

    ActivateVantorStepView& showStep() {
        step = std::make_unique<ActivateVantorStepView>(ScreenContext{model(), screens.workspace},
                                                        ActivateVantorStepView::standardBullets());
        step->resize(680, 900);
        step->show();
        drainEvents();
        return *step;
    }

    VantorButton* standardButton() { return step->standardChoice()->button(); }
    VantorButton* maximumButton() { return step->maximumCard()->choice()->button(); }
    MaximumSupervisionStatusView* status() { return step->maximumCard()->statusView(); }
    bool buttonsEnabled() { return standardButton()->isEnabled() && maximumButton()->isEnabled(); }
    bool buttonsDisabled() { return !standardButton()->isEnabled() && !maximumButton()->isEnabled(); }

    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->text().toStdString();
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    bool phaseIs(const Phase& phase) {
        const bool reached = waitUntil([&] {
            return model().maximumSupervisionPhase() == std::optional<Phase>(phase) && status() != nullptr &&
                   status()->phase() == phase;
        });
        // A view added to a shown layout is shown by a posted event.
        drainEvents();
        return reached;
    }
    // The activation a run asked the UI thread for, held in the background runner.
    bool activationHeld() {
        return waitUntil([&] { return screens.background.held() == 1; });
    }
    std::vector<std::string> helperVerbs() {
        std::vector<std::string> verbs;
        for (const auto& call : helper().calls("helper")) verbs.push_back(call.at(0));
        return verbs;
    }

    std::unique_ptr<ActivateVantorStepView> step;
};

TEST_F(SupervisionStepTest, StandardActivationShowsItsRunThenTheSuccessBar) {
    showStep();
    EXPECT_EQ(standardButton()->objectName(), "TurnOnStandardSupervisionButton");
    EXPECT_EQ(maximumButton()->objectName(), "TurnOnMaximumSupervisionButton");
    EXPECT_EQ(standardButton()->accessibleName(), "Turn on Standard Supervision");
    EXPECT_EQ(step->resultBarKind(), Bar::none) << "nothing before any run";
    EXPECT_FALSE(step->progressRow()->isVisible());
    EXPECT_EQ(status(), nullptr) << "no status view without a Maximum run";

    click(standardButton());
    ASSERT_EQ(screens.background.held(), 1u);
    EXPECT_FALSE(model().activationMessage().empty());
    EXPECT_TRUE(buttonsDisabled());
    EXPECT_TRUE(step->progressRow()->isVisible());
    EXPECT_EQ(step->resultBarKind(), Bar::none) << "the start message is not an error";
    EXPECT_EQ(step->resultBar(), nullptr);

    screens.background.finishAll();
    drainEvents();
    EXPECT_EQ(helperVerbs(), std::vector<std::string>{"activate"});
    EXPECT_FALSE(step->progressRow()->isVisible());
    EXPECT_TRUE(buttonsEnabled());
    ASSERT_EQ(step->resultBarKind(), Bar::success);
    EXPECT_TRUE(step->resultBar()->isVisible());
    EXPECT_EQ(step->resultBar()->severity(), InfoBarSeverity::success);
    EXPECT_EQ(step->resultBar()->title()->sourceText(), "Safeguards enabled");
    EXPECT_EQ(step->resultBar()->message()->sourceText(), "Norvale Vantor safeguards are now active on this Mac.");
    EXPECT_EQ(status(), nullptr);
}

TEST_F(SupervisionStepTest, AHelperFailureShowsTheErrorBarWithTheHelpersOutput) {
    helper().helperAnswers("activate", "could not load the service\n", 4);
    showStep();
    click(standardButton());
    EXPECT_EQ(step->resultBarKind(), Bar::none) << "no bar while the run is held";
    screens.background.finishAll();
    drainEvents();
    EXPECT_EQ(helperVerbs(), std::vector<std::string>{"activate"});
    ASSERT_EQ(step->resultBarKind(), Bar::error);
    EXPECT_EQ(step->resultBar()->severity(), InfoBarSeverity::error);
    EXPECT_EQ(step->resultBar()->title()->sourceText(), "Could not turn on supervision");
    EXPECT_EQ(step->resultBar()->message()->sourceText(), "Activation failed: could not load the service")
        << "the helper's output, without an empty line after it";
    EXPECT_EQ(step->resultBar()->actionButton(), nullptr);
    EXPECT_TRUE(buttonsEnabled());
}

TEST_F(SupervisionStepTest, TheLastAdministratorGuardShowsItsMessageAndRunsNoHelper) {
    screens.world.machine.userName = "sam";
    screens.world.machine.admins = {"root", "_mbsetupuser", "carol"};
    screens.world.machine.accounts = {{"carol", 1002, true, true, ""}};
    showStep();
    click(standardButton());
    EXPECT_EQ(screens.background.held(), 0u);
    EXPECT_TRUE(helperVerbs().empty());
    ASSERT_EQ(step->resultBarKind(), Bar::error);
    EXPECT_EQ(step->resultBar()->message()->sourceText(),
              "Cannot demote child accounts because no other administrator account exists on this Mac.");
}

TEST_F(SupervisionStepTest, TheServicesBarShowsUnlessDaemonAndAgentAreBothLoaded) {
    struct Case {
        bool daemon;
        bool agent;
        bool barShown;
    };
    const Case cases[] = {{false, false, true}, {true, false, true}, {false, true, true}, {true, true, false}};
    showStep();
    for (const bool succeeded : {false, true}) {
        model().activationSuccess = succeeded;
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "daemon " << c.daemon << ", agent " << c.agent << ", success " << succeeded);
            auto report = model().healthReport();
            report.daemonLoaded = c.daemon;
            report.emAgentLoaded = c.agent;
            model().healthReport = report;
            drainEvents();
            EXPECT_EQ(step->servicesBar()->isVisible(), c.barShown);
            EXPECT_EQ(step->resultBarKind(), succeeded ? Bar::success : Bar::none);
        }
    }

    model().healthReport = contracts::VantorHealthReport{};
    drainEvents();
    EXPECT_EQ(step->servicesBar()->title()->sourceText(), "Finish Norvale Vantor services setup");
    EXPECT_EQ(step->servicesBar()->message()->sourceText(), "Background daemon or session agent needs setup.");
    click(step->servicesBar()->actionButton());
    EXPECT_EQ(model().statusMessage(), "Running privileged repair\u2026");
    screens.background.finishAll();
    EXPECT_EQ(helperVerbs(), std::vector<std::string>{"repair-all"});
}

TEST_F(SupervisionStepTest, TheTwoDisclosuresOpenIndependently) {
    showStep();
    SupervisionDetailsDisclosure* standard = step->standardDetails();
    SupervisionDetailsDisclosure* maximum = step->maximumCard()->details();
    for (SupervisionDetailsDisclosure* details : {standard, maximum}) {
        EXPECT_FALSE(details->isExpanded());
        EXPECT_EQ(details->chevron(), "chevron.down");
        EXPECT_FALSE(details->bulletList()->isVisible());
    }
    ASSERT_EQ(standard->bulletLabels().size(), 5u);
    EXPECT_EQ(standard->bulletLabels().front()->sourceText(),
              "Automatically demotes child accounts from administrator to standard user.");
    ASSERT_EQ(maximum->bulletLabels().size(), 3u);
    EXPECT_EQ(maximum->bulletLabels().front()->sourceText(), "Everything in Standard Supervision.");

    click(standard->header());
    EXPECT_TRUE(standard->isExpanded());
    EXPECT_EQ(standard->chevron(), "chevron.up");
    EXPECT_TRUE(standard->bulletList()->isVisible());
    EXPECT_FALSE(maximum->isExpanded()) << "one card's details leave the other's closed";
    EXPECT_FALSE(maximum->bulletList()->isVisible());

    click(maximum->header());
    click(standard->header());
    EXPECT_FALSE(standard->isExpanded());
    EXPECT_EQ(standard->chevron(), "chevron.down");
    EXPECT_TRUE(maximum->isExpanded());
    EXPECT_EQ(maximum->chevron(), "chevron.up");
    EXPECT_TRUE(maximum->bulletList()->isVisible());
}

// A Maximum run through the real model: the activation held in the helper run, time moved on by
// the test, and each phase drawn as it comes.
TEST_F(SupervisionStepTest, AMaximumRunWalksThroughItsPhasesAndEndsTimedOut) {
    showStep();
    click(maximumButton());
    ASSERT_TRUE(phaseIs(TurningOnSafeguards{}));
    ASSERT_TRUE(activationHeld());
    EXPECT_TRUE(buttonsDisabled());
    EXPECT_EQ(status()->progressText()->sourceText(), "Turning on safeguards and restarting the Norvale service\u2026");
    EXPECT_TRUE(step->progressRow()->isVisible()) << "the Standard card shows the shared activation";

    screens.background.finishAll();
    ASSERT_TRUE(waitUntil([&] { return model().activationSuccess(); }));
    drainEvents();
    EXPECT_EQ(step->resultBarKind(), Bar::success);
    EXPECT_TRUE(buttonsDisabled()) << "the run still waits for the service's first report";

    service.allow(20);
    ASSERT_TRUE(phaseIs(WaitingForFullDiskAccess{std::nullopt}));
    EXPECT_TRUE(buttonsDisabled());
    EXPECT_EQ(status()->waitingTitle()->sourceText(), "One more step: Full Disk Access");
    EXPECT_EQ(status()->statusLine()->sourceText(),
              "Waiting for the Norvale service to check in\u2026 (up to 5 minutes)");

    service.reports(false);
    service.allow(4);
    ASSERT_TRUE(phaseIs(WaitingForFullDiskAccess{false}));
    EXPECT_EQ(status()->statusLine()->sourceText(),
              "Waiting for Full Disk Access to be switched on for " + serviceName + "\u2026 (up to 5 minutes)");

    service.allow(1000);
    ASSERT_TRUE(phaseIs(Finished{OnWithoutSafariRepair{TimedOut{false}}}));
    EXPECT_TRUE(buttonsEnabled());
    InfoBarView* bar = status()->resultBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->severity(), InfoBarSeverity::warning);
    EXPECT_EQ(bar->title()->sourceText(), "Supervision is on \u2014 Safari safety repair needs Full Disk Access");
    EXPECT_EQ(bar->message()->sourceText(),
              QString::fromStdString(MaximumSupervisionCopy::message(OnWithoutSafariRepair{TimedOut{false}})));

    // "Try Again" starts a new run, which times out without any report this time.
    service.reports(std::nullopt);
    click(bar->actionButton());
    ASSERT_TRUE(phaseIs(TurningOnSafeguards{}));
    EXPECT_TRUE(buttonsDisabled());
    ASSERT_TRUE(activationHeld());
    screens.background.finishAll();
    service.allow(1000);
    ASSERT_TRUE(phaseIs(Finished{OnWithoutSafariRepair{TimedOut{std::nullopt}}}));
    EXPECT_EQ(status()->resultBar()->message()->sourceText(),
              QString::fromStdString(MaximumSupervisionCopy::message(OnWithoutSafariRepair{TimedOut{std::nullopt}})));

    // And once more with a service that already has the access.
    service.reports(true);
    click(maximumButton());
    ASSERT_TRUE(activationHeld());
    screens.background.finishAll();
    ASSERT_TRUE(phaseIs(Finished{On{}}));
    EXPECT_EQ(status()->resultBar()->severity(), InfoBarSeverity::success);
    EXPECT_EQ(status()->resultBar()->title()->sourceText(), "Maximum Supervision is on");
    EXPECT_EQ(status()->resultBar()->message()->sourceText(), QString::fromStdString(MaximumSupervisionCopy::message(On{})));
    EXPECT_EQ(status()->resultBar()->actionButton(), nullptr);
    EXPECT_EQ(helperVerbs(), (std::vector<std::string>{"activate", "activate", "activate"}));
}

TEST_F(SupervisionStepTest, WhileWaitingTheHelpButtonsWorkAndFinishWithoutItSkips) {
    showStep();
    service.reports(false);
    click(maximumButton());
    ASSERT_TRUE(activationHeld());
    screens.background.finishAll();
    ASSERT_TRUE(phaseIs(WaitingForFullDiskAccess{false}));

    ASSERT_EQ(status()->guidanceBadges().size(), 3u);
    const auto steps = MaximumSupervisionCopy::guidanceSteps();
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(status()->guidanceBadges()[index]->number(), index + 1);
        EXPECT_EQ(status()->guidanceTexts()[index]->sourceText(), QString::fromStdString(steps[index]));
    }

    click(status()->openAccessButton());
    EXPECT_EQ(screens.workspace.openedUrls.back(), fullDiskAccessSettingsLink);
    click(status()->showServiceButton());
    EXPECT_EQ(screens.workspace.revealedFiles,
              std::vector<std::filesystem::path>{std::filesystem::path(contracts::VantorPaths::serviceBinary)});

    click(status()->restartButton());
    ASSERT_EQ(screens.background.held(), 1u);
    EXPECT_FALSE(status()->restartButton()->isEnabled());
    for (QPushButton* other : {status()->openAccessButton(), status()->showServiceButton(), status()->finishWithoutButton()}) {
        EXPECT_TRUE(other->isEnabled()) << other->text().toStdString();
    }
    screens.background.finishAll();
    drainEvents();
    EXPECT_TRUE(status()->restartButton()->isEnabled());
    EXPECT_EQ(helperVerbs(), (std::vector<std::string>{"activate", "install-daemon"}));

    click(status()->finishWithoutButton());
    ASSERT_TRUE(phaseIs(Finished{OnWithoutSafariRepair{Skipped{false}}}));
    EXPECT_EQ(status()->resultBar()->severity(), InfoBarSeverity::warning);
    EXPECT_EQ(status()->resultBar()->message()->sourceText(),
              QString::fromStdString(MaximumSupervisionCopy::message(OnWithoutSafariRepair{Skipped{false}})));
    EXPECT_EQ(status()->resultBar()->actionButton()->label(), "Try Again");
    EXPECT_TRUE(buttonsEnabled());
}

TEST_F(SupervisionStepTest, FailedSafeguardsAddTheActivationMessageWhenThereIsOne) {
    helper().helperAnswers("activate", "no service\n", 3);
    showStep();
    click(maximumButton());
    ASSERT_TRUE(activationHeld());
    screens.background.finishAll();
    ASSERT_TRUE(phaseIs(Finished{SafeguardsFailed{}}));
    const QString explanation = QString::fromStdString(MaximumSupervisionCopy::message(SafeguardsFailed{}));
    InfoBarView* bar = status()->resultBar();
    EXPECT_EQ(bar->severity(), InfoBarSeverity::error);
    EXPECT_EQ(bar->title()->sourceText(), "Supervision could not be turned on");
    EXPECT_EQ(bar->message()->sourceText(), explanation + " Activation failed: no service");
    EXPECT_EQ(step->resultBarKind(), Bar::error) << "the Standard card shows the same failure";
    EXPECT_TRUE(buttonsEnabled());

    model().activationMessage = "";
    drainEvents();
    EXPECT_EQ(status()->resultBar()->message()->sourceText(), explanation) << "no trailing space";

    // "Try Again" starts over, and this time the safeguards go on.
    helper().helperAnswers("activate", "", 0);
    service.reports(true);
    click(status()->resultBar()->actionButton());
    ASSERT_TRUE(activationHeld());
    screens.background.finishAll();
    ASSERT_TRUE(phaseIs(Finished{On{}}));
}

TEST_F(SupervisionStepTest, AWaitingPhaseShowsTheStatusLineOfItsReport) {
    struct Case {
        std::optional<bool> report;
        QString line;
    };
    const Case cases[] = {
        {std::nullopt, "Waiting for the Norvale service to check in\u2026 (up to 5 minutes)"},
        {false, "Waiting for Full Disk Access to be switched on for norvale-vantor-mr\u2026 (up to 5 minutes)"},
        {true, "Full Disk Access is on. (up to 5 minutes)"},
    };
    showStep();
    for (const Case& c : cases) {
        // A phase as the model would publish it, with no run behind it.
        model().maximumSupervisionPhase = Phase{WaitingForFullDiskAccess{c.report}};
        drainEvents();
        ASSERT_NE(status(), nullptr);
        EXPECT_EQ(status()->statusLine()->sourceText(), c.line);
        EXPECT_TRUE(buttonsDisabled());
    }

    click(status()->finishWithoutButton());
    EXPECT_EQ(model().maximumSupervisionPhase(), std::optional<Phase>(WaitingForFullDiskAccess{true}))
        << "without a run, nothing happens";
    EXPECT_TRUE(screens.workspace.openedUrls.empty());
}

}  // namespace supervision_step_cases
}  // namespace norvale::app
