#include "wizard/setup_wizard_view.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include "design/buttons.hpp"
#include "design/setup_shell.hpp"
#include "design/step_progress_bar.hpp"
#include "design/text.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"
#include "wizard/welcome_step_view.hpp"

namespace norvale::app {
namespace setup_wizard_cases {

using testing::drainEvents;

const QString pairingHint = "Pair this Mac to finish setup. Your phone can't control it until then.";
const QString skipHint = "You can skip this step and come back from the Setup Guide.";

class SetupWizardTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;
    int finishes = 0;

    AppModel& model() { return screens.model(); }

    SetupWizardView& showWizard() {
        wizard = std::make_unique<SetupWizardView>(ScreenContext{model(), screens.workspace}, [this] { ++finishes; });
        wizard->resize(960, 680);
        wizard->show();
        drainEvents();
        return *wizard;
    }

    void click(const char* identifier) {
        auto* button = wizard->findChild<VantorButton*>(identifier);
        ASSERT_NE(button, nullptr) << identifier;
        ASSERT_TRUE(button->isVisible()) << identifier;
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    std::unique_ptr<SetupWizardView> wizard;
};

// What the frame shows around a step, paired or not.
struct FrameCase {
    int step;
    QString caption;  // empty: no progress bar
    QString primary;
    bool enabledUnpaired;
    bool enabledPaired;
    QString hintUnpaired;
    QString hintPaired;
    bool goToPairingUnpaired;  // never shown once paired
};

TEST_F(SetupWizardTest, EachStepFromZeroToNineFramedAsItsPairingAndResumeDecide) {
    const FrameCase cases[] = {
        {0, "", "Next Step", true, true, "", "", false},
        {2, "Step 2 of 8", "Next Step", false, true, pairingHint, "", false},
        {3, "Step 3 of 8", "Next Step", true, true, "", "", false},
        {4, "Step 4 of 8", "Next Step", true, true, "", "", false},
        {5, "Step 5 of 8", "Next Step", true, true, skipHint, skipHint, false},
        {6, "Step 6 of 8", "Next Step", true, true, "", "", false},
        {7, "Step 7 of 8", "Next Step", true, true, "", "", false},
        {8, "Step 8 of 8", "Finish Setup", false, true, pairingHint, "", true},
        {9, "Step 9 of 8", "Finish Setup", false, true, "", "", false},
    };
    for (const FrameCase& c : cases) {
        for (const bool paired : {false, true}) {
            for (const bool resumed : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "step " << c.step << (paired ? " paired" : " unpaired")
                                                  << (resumed ? " resumed" : ""));
                model().safeguards = paired ? testing::pairedAs("dev-1") : contracts::VantorSafeguardConfiguration{};
                model().resumedFromParentHandoff = resumed;
                model().setSetupStep(c.step);
                showWizard();

                ASSERT_NE(wizard->frame(), nullptr);
                EXPECT_EQ(wizard->progressBar() != nullptr ? stepCaption(wizard->progressBar()->currentStep(),
                                                                         wizard->progressBar()->totalSteps())
                                                           : QString(),
                          c.caption);
                const bool back = c.step >= 1 && !(resumed && c.step < 3) && !(resumed && paired && c.step == 3);
                EXPECT_EQ(wizard->backButton() != nullptr, back);
                EXPECT_EQ(wizard->canShowBack(), back);
                ASSERT_NE(wizard->primaryButton(), nullptr);
                EXPECT_EQ(wizard->primaryButton()->label(), c.primary);
                EXPECT_EQ(wizard->primaryButton()->objectName(),
                          c.primary == "Next Step" ? "SetupNextButton" : "SetupFinishButton");
                EXPECT_EQ(wizard->primaryButton()->isEnabled(), paired ? c.enabledPaired : c.enabledUnpaired);
                EXPECT_EQ(wizard->hint() != nullptr ? wizard->hint()->sourceText() : QString(),
                          paired ? c.hintPaired : c.hintUnpaired);
                EXPECT_EQ(wizard->goToPairingButton() != nullptr, !paired && c.goToPairingUnpaired);
            }
        }
    }
}

TEST_F(SetupWizardTest, TheHandOffStepFillsThePageWithoutTheFrame) {
    model().setSetupStep(1);
    showWizard();
    EXPECT_EQ(wizard->frame(), nullptr);
    EXPECT_EQ(wizard->progressBar(), nullptr);
    EXPECT_EQ(wizard->findChild<VantorButton*>("SetupNextButton"), nullptr);
    ASSERT_NE(wizard->stepView(), nullptr);
    EXPECT_EQ(wizard->stepView()->objectName(), "ParentHandoffStepContainerView");
    EXPECT_TRUE(wizard->stepView()->isVisible());
}

TEST_F(SetupWizardTest, EachStepShowsItsOwnViewAndAnyOtherValueTheWelcome) {
    const std::pair<int, const char*> cases[] = {
        {-1, "WelcomeStepView"},       {0, "WelcomeStepView"},          {2, "PairMacStepView"},
        {3, "ChildAccountsStepView"},  {4, "WebMonitoringStepView"},    {5, "BrowserLumiskStepView"},
        {6, "TimeAndZoneStepView"},    {7, "ActivateVantorStepView"},   {8, "FinishStepView"},
        {9, "WelcomeStepView"},
    };
    showWizard();
    for (const auto& [step, view] : cases) {
        SCOPED_TRACE(step);
        model().setSetupStep(step);
        drainEvents();
        ASSERT_NE(wizard->stepView(), nullptr);
        EXPECT_EQ(wizard->stepView()->objectName(), view);
        EXPECT_TRUE(wizard->stepView()->isVisible());
    }
}

TEST_F(SetupWizardTest, TheFooterButtonsMoveTheModelsStepAndFinishCallsTheFinishAction) {
    model().setSetupStep(0);
    showWizard();
    click("SetupNextButton");
    EXPECT_EQ(model().setupStep(), 1);
    EXPECT_EQ(wizard->frame(), nullptr) << "the hand-off step has no frame";

    model().setSetupStep(3);
    drainEvents();
    click("SetupBackButton");
    EXPECT_EQ(model().setupStep(), 2);
    EXPECT_FALSE(wizard->primaryButton()->isEnabled()) << "not paired yet";

    model().setSetupStep(8);
    drainEvents();
    ASSERT_NE(wizard->goToPairingButton(), nullptr);
    QTest::mouseClick(wizard->goToPairingButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(model().setupStep(), 2);

    screens.pair();
    drainEvents();
    EXPECT_EQ(wizard->hint(), nullptr) << "pairing takes the hint away";
    click("SetupNextButton");
    EXPECT_EQ(model().setupStep(), 3);

    model().setSetupStep(8);
    drainEvents();
    EXPECT_EQ(finishes, 0);
    click("SetupFinishButton");
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(model().setupStep(), 8) << "finishing leaves the step as it is";
}

TEST_F(SetupWizardTest, APairingTheHelperAcceptsEnablesNextOnThePairStepOnceItsRunIsReleased) {
    screens.world.helperPairs();
    model().setSetupStep(2);
    showWizard();
    model().pairingCode = "123456";
    model().pairDevice();
    ASSERT_EQ(screens.background.held(), 1u);
    drainEvents();
    EXPECT_FALSE(wizard->primaryButton()->isEnabled()) << "the run is still held";

    screens.background.finishAll();
    drainEvents();
    EXPECT_EQ(model().safeguards().remoteDeviceId, testing::ModelWorld::pairedDeviceId) << "read back from the file the helper wrote";
    EXPECT_TRUE(wizard->primaryButton()->isEnabled());
    EXPECT_EQ(wizard->hint(), nullptr);
    const auto calls = screens.world.helperPrograms.calls("helper");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front().at(0), "pair");
}

TEST_F(SetupWizardTest, ComingIntoViewRefreshesHealthOnEveryStep) {
    for (const int step : {0, 1, 5}) {
        SCOPED_TRACE(step);
        model().setSetupStep(step);
        const int before = screens.world.machine.healthReads;
        showWizard();
        EXPECT_EQ(screens.world.machine.healthReads, before + 1);
    }
}

TEST_F(SetupWizardTest, WelcomeTilesAreEquallyTallAt800Wide) {
    model().setSetupStep(0);
    showWizard();
    wizard->resize(800, 600);
    drainEvents();
    auto* welcome = qobject_cast<WelcomeStepView*>(wizard->stepView());
    ASSERT_NE(welcome, nullptr);
    ASSERT_EQ(welcome->tiles().size(), 3u);
    std::vector<std::string> icons;
    for (WelcomeFeatureTile* tile : welcome->tiles()) {
        icons.push_back(tile->icon());
        EXPECT_EQ(tile->height(), welcome->tiles().front()->height());
        EXPECT_EQ(tile->card()->height(), tile->height());
        EXPECT_GT(tile->height(), 60);
    }
    EXPECT_EQ(icons, (std::vector<std::string>{"person.2.fill", "shield.checkered", "globe"}));
    // The paragraph wraps within its width and shows every line it wraps into.
    for (auto* label : welcome->findChildren<DesignLabel*>()) {
        if (!label->sourceText().startsWith("This guide sets up")) continue;
        EXPECT_LE(label->width(), 520);
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    }
    // Left to right, side by side.
    EXPECT_LT(welcome->tiles()[0]->geometry().right(), welcome->tiles()[1]->geometry().left());
    EXPECT_LT(welcome->tiles()[1]->geometry().right(), welcome->tiles()[2]->geometry().left());
}

}  // namespace setup_wizard_cases
}  // namespace norvale::app
