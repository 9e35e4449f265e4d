#include "wizard/pair_mac_step_view.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <filesystem>
#include <thread>

#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/info_bar.hpp"
#include "design/text.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"
#include "wizard/pairing_waiting_view.hpp"
#include "wizard/setup_wizard_view.hpp"

namespace norvale::app {
namespace pair_mac_step_cases {

using testing::drainEvents;
using Block = PairMacStepView::StatusBlock;

const QString approveText = "Approve this Mac in the Norvale app on your phone.";

class PairMacStepTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    AppModel& model() { return screens.model(); }
    const testing::FakeHelperPrograms& helper() { return screens.world.helperPrograms; }

    PairMacStepView& showStep() {
        step = std::make_unique<PairMacStepView>(ScreenContext{model(), screens.workspace});
        step->resize(680, 600);
        step->show();
        drainEvents();
        return *step;
    }

    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    void typeCode(const QString& text) {
        step->codeField()->setFocus();
        QTest::keyClicks(step->codeField(), text);
        drainEvents();
    }

    // The words of the helper's last run.
    std::vector<std::string> lastHelperRun() {
        const auto calls = helper().calls("helper");
        return calls.empty() ? std::vector<std::string>{} : calls.back();
    }

    std::unique_ptr<PairMacStepView> step;
};

TEST_F(PairMacStepTest, PairMacRunsTheCleanedCodeAndShowsTheRunUntilItEnds) {
    showStep();
    EXPECT_EQ(step->statusBlock(), Block::none);
    EXPECT_FALSE(step->progress()->isVisible());
    EXPECT_FALSE(step->cancelButton()->isVisible());
    EXPECT_EQ(step->nameField()->text(), "Family laptop") << "prefilled with the computer's name";

    typeCode(" 123 456 ");
    EXPECT_EQ(model().pairingCode(), " 123 456 ") << "the field filters nothing";
    click(step->pairButton());
    ASSERT_EQ(screens.background.held(), 1u);

    EXPECT_FALSE(step->pairButton()->isEnabled());
    EXPECT_TRUE(step->progress()->isVisible());
    EXPECT_TRUE(step->statusText()->isVisible());
    EXPECT_EQ(step->statusText()->sourceText(), approveText);
    EXPECT_TRUE(step->cancelButton()->isVisible());
    EXPECT_EQ(step->statusBlock(), Block::none) << "the outcome bar waits for the run to end";

    ASSERT_TRUE(model().pairingCancelFile.has_value());
    const std::filesystem::path cancelFile = *model().pairingCancelFile;
    click(step->cancelButton());
    EXPECT_TRUE(std::filesystem::is_regular_file(cancelFile));
    EXPECT_EQ(std::filesystem::status(cancelFile).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(step->statusText()->sourceText(), "Cancelling\u2026");
    EXPECT_TRUE(step->cancelButton()->isVisible()) << "the run is still going until the helper ends";
    click(step->cancelButton());
    EXPECT_TRUE(std::filesystem::is_regular_file(cancelFile)) << "a second press counts as done";

    helper().helperAnswers("pair", "VERDICT vantor_pair=cancelled\n");
    screens.background.finishAll();
    drainEvents();
    const auto words = lastHelperRun();
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(words[0], "pair");
    EXPECT_EQ(words[1], "123456");
    EXPECT_EQ(words[2], "Family laptop");
    EXPECT_EQ(step->statusBlock(), Block::outcomeBar);
    EXPECT_EQ(step->outcomeBar()->message()->sourceText(), "Pairing cancelled.");
    EXPECT_TRUE(step->pairButton()->isEnabled());
    EXPECT_FALSE(step->cancelButton()->isVisible());
    EXPECT_EQ(step->codeField()->text(), " 123 456 ") << "a failed run keeps what was typed";
}

TEST_F(PairMacStepTest, CancelWithoutACancelFileChangesNothing) {
    showStep();
    // A run shown as in progress that has no cancel file of its own.
    model().enrollmentMessage = "Approve this Mac in the Norvale app on your phone.";
    model().isPairing = true;
    drainEvents();
    click(step->cancelButton());
    EXPECT_EQ(model().enrollmentMessage(), "Approve this Mac in the Norvale app on your phone.");
    EXPECT_EQ(step->statusText()->sourceText(), approveText);
    EXPECT_TRUE(std::filesystem::is_empty(screens.world.temporaryBase()));
}

TEST_F(PairMacStepTest, TheFieldsAreTwoWayAndTypingKeepsFocusAndCursor) {
    showStep();
    typeCode("12456");
    step->codeField()->setCursorPosition(2);
    QTest::keyClicks(step->codeField(), "3");
    EXPECT_EQ(model().pairingCode(), "123456");
    EXPECT_EQ(step->codeField()->cursorPosition(), 3);
    EXPECT_TRUE(step->codeField()->hasFocus());

    step->nameField()->clear();
    QTest::keyClicks(step->nameField(), "Den Mac");
    EXPECT_EQ(model().deviceName(), "Den Mac");

    model().pairingCode = "";
    model().deviceName = "Kitchen";
    EXPECT_EQ(step->codeField()->text(), "");
    EXPECT_EQ(step->nameField()->text(), "Kitchen");
}

// What the step shows after a run of "pair" that the helper answered so.
struct RunCase {
    const char* name;
    std::string answer;  // the helper's output to "pair"
    bool helperWritesFile = false;
    bool adminPromptCancelled = false;
    Block block = Block::outcomeBar;
    QString title{};
    InfoBarSeverity severity = InfoBarSeverity::warning;
    QString message{};
    bool codeCardShown = true;
    QString codeAfter = "123-456";
};

TEST_F(PairMacStepTest, EachWayARunEndsShowsItsBlockAndMessage) {
    const QString notice = "Pairing notice";
    const RunCase cases[] = {
        {"paired and written", "VERDICT vantor_pair=paired(dev-paired)\n", true, false, Block::pairedBar, "Mac paired",
         InfoBarSeverity::success, "Connected to family account (Device ID: dev-paired).", true, ""},
        {"paired, file not yet read back", "VERDICT vantor_pair=paired(dev-paired)\n", false, false, Block::outcomeBar,
         "Pairing complete", InfoBarSeverity::success, "This Mac is connected to your family account.", true, ""},
        {"invalid code", "VERDICT vantor_pair=invalid_code\n", false, false, Block::outcomeBar, notice,
         InfoBarSeverity::warning, "That code did not work. Check it, or get a new code in the Norvale app."},
        {"declined", "VERDICT vantor_pair=rejected\n", false, false, Block::outcomeBar, notice, InfoBarSeverity::warning,
         "This Mac was declined. To pair it, get a new code from the web site or the Android app."},
        {"expired", "VERDICT vantor_pair=expired\n", false, false, Block::outcomeBar, notice, InfoBarSeverity::warning,
         "That code expired. Get a new code from the web site or the Android app."},
        {"still waiting", "VERDICT vantor_pair=still_waiting\n", false, false, Block::waitingCard, "", {}, "", false},
        {"cancelled", "VERDICT vantor_pair=cancelled\n", false, false, Block::outcomeBar, notice,
         InfoBarSeverity::warning, "Pairing cancelled."},
        {"another word with a detail", "progress\nVERDICT vantor_pair=service_down(try later)\n", false, false,
         Block::outcomeBar, notice, InfoBarSeverity::warning, "Pairing did not finish: service_down: try later"},
        {"no verdict", "it ended\n", false, false, Block::outcomeBar, notice, InfoBarSeverity::warning,
         "Pairing did not finish: the helper gave no verdict"},
        {"administrator prompt cancelled", "", false, true, Block::outcomeBar, notice, InfoBarSeverity::warning,
         "Pairing this Mac needs an administrator password."},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScreensWorld fresh;
        if (c.helperWritesFile) fresh.world.helperActsOnSafeguardsFile();
        fresh.world.helperPrograms.helperAnswers("pair", c.answer);
        if (c.adminPromptCancelled) {
            fresh.world.helperPrograms.probeAnswers(1);
            fresh.world.helperPrograms.pkexecAnswers(126);
        }
        PairMacStepView view(ScreenContext{fresh.model(), fresh.workspace});
        view.show();
        view.codeField()->setFocus();
        QTest::keyClicks(view.codeField(), "123-456");
        QTest::mouseClick(view.pairButton(), Qt::LeftButton);
        ASSERT_EQ(fresh.background.held(), 1u);
        fresh.background.finishAll();
        drainEvents();

        EXPECT_EQ(view.statusBlock(), c.block);
        EXPECT_EQ(view.codeCard()->isVisible(), c.codeCardShown);
        EXPECT_EQ(view.codeField()->text(), c.codeAfter);
        EXPECT_TRUE(view.pairButton()->isEnabled());
        const InfoBarView* bar = c.block == Block::pairedBar ? view.pairedBar() : view.outcomeBar();
        if (c.block == Block::waitingCard) {
            ASSERT_NE(view.waitingView(), nullptr);
            ASSERT_NE(view.waitingView()->notice(), nullptr);
            EXPECT_EQ(view.waitingView()->notice()->text(),
                      "Still waiting. Approve this Mac where you got the code, then click Check again.");
            ASSERT_NE(view.waitingView()->checkAgainButton(), nullptr);
            EXPECT_EQ(view.waitingView()->checkAgainButton()->text(), "Check again");
            continue;
        }
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->title()->sourceText(), c.title);
        EXPECT_EQ(bar->severity(), c.severity);
        ASSERT_NE(bar->message(), nullptr);
        EXPECT_EQ(bar->message()->sourceText(), c.message);
        EXPECT_EQ(bar->actionButton() != nullptr, c.block == Block::pairedBar);
    }
}

TEST_F(PairMacStepTest, ACodeWithoutSixDigitsShowsTheNoticeAndRunsNothing) {
    showStep();
    for (const QString typed : {"12", "", "12345", "1234567"}) {
        SCOPED_TRACE(typed.toStdString());
        step->codeField()->clear();
        typeCode(typed);
        model().pairingCode = typed.toStdString();  // the cleared field said nothing to the model
        click(step->pairButton());
        EXPECT_EQ(screens.background.held(), 0u);
        EXPECT_EQ(step->statusBlock(), Block::outcomeBar);
        EXPECT_EQ(step->outcomeBar()->title()->sourceText(), "Pairing notice");
        EXPECT_EQ(step->outcomeBar()->message()->sourceText(),
                  "Type the 6-digit pairing code from the web site or the Android app.");
    }
    EXPECT_TRUE(helper().calls("helper").empty());
}

TEST_F(PairMacStepTest, TheBlockFollowsThePairingTheWaitAndTheMessageInThatOrder) {
    showStep();
    model().enrollmentMessage = "That code expired. Get a new code from the web site or the Android app.";
    drainEvents();
    EXPECT_EQ(step->statusBlock(), Block::outcomeBar);

    model().isPairing = true;
    EXPECT_EQ(step->statusBlock(), Block::none) << "hidden while a run is in progress";
    model().isPairing = false;

    model().pairingWait = PairingWaitScreen{};
    drainEvents();
    EXPECT_EQ(step->statusBlock(), Block::waitingCard);
    EXPECT_FALSE(step->codeCard()->isVisible());

    model().safeguards = testing::pairedAs("dev-1");
    drainEvents();
    EXPECT_EQ(step->statusBlock(), Block::pairedBar) << "paired wins over a wait screen";
    EXPECT_FALSE(step->codeCard()->isVisible()) << "the card follows the wait screen alone";

    model().pairingWait = std::nullopt;
    drainEvents();
    EXPECT_TRUE(step->codeCard()->isVisible()) << "shown in the paired state too";
}

TEST_F(PairMacStepTest, ADeviceIdOfSpacesShowsThePairedBarWhileTheFrameKeepsNextDisabled) {
    auto configuration = testing::pairedAs("   ");
    model().safeguards = configuration;
    model().setSetupStep(2);
    SetupWizardView wizard(ScreenContext{model(), screens.workspace}, [] {});
    wizard.resize(960, 680);
    wizard.show();
    drainEvents();
    auto* view = qobject_cast<PairMacStepView*>(wizard.stepView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->statusBlock(), Block::pairedBar);
    EXPECT_EQ(view->pairedBar()->message()->sourceText(), "Connected to family account (Device ID:    ).");
    auto* next = wizard.findChild<VantorButton*>("SetupNextButton");
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->isEnabled());
}

TEST_F(PairMacStepTest, UnpairDropsThePairedBarAtOnceAndTheHelpersAnswerFollows) {
    screens.world.helperActsOnSafeguardsFile();
    screens.pair();
    model().enrollmentMessage = "This Mac is connected to your family account.";
    model().pairingSuccess = true;
    showStep();
    ASSERT_EQ(step->statusBlock(), Block::pairedBar);

    click(step->pairedBar()->actionButton());
    EXPECT_FALSE(model().safeguards().remoteEnabled);
    EXPECT_EQ(step->statusBlock(), Block::outcomeBar) << "the earlier message, as a notice, until the helper ends";
    EXPECT_EQ(step->outcomeBar()->title()->sourceText(), "Pairing notice");
    EXPECT_EQ(step->outcomeBar()->message()->sourceText(), "This Mac is connected to your family account.");
    ASSERT_EQ(screens.background.held(), 1u);

    // The install's ending refreshes the health report; what the step shows while that read is in
    // flight is taken from another thread, since the reading one is blocked.
    screens.world.holds.hold(testing::Reader::health);
    QString shownDuringRead;
    bool sawTheRead = false;
    std::thread looker([&] {
        // Bounded, so a read that never comes fails the test instead of hanging it.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sawTheRead && std::chrono::steady_clock::now() < giveUp) {
            sawTheRead = screens.world.holds.blocked(testing::Reader::health) == 1;
            if (!sawTheRead) std::this_thread::yield();
        }
        if (sawTheRead && step->outcomeBar() != nullptr) shownDuringRead = step->outcomeBar()->message()->sourceText();
        screens.world.holds.release(testing::Reader::health);
    });
    screens.background.finishAll();
    looker.join();
    drainEvents();
    EXPECT_TRUE(sawTheRead) << "the install's ending refreshes the health report";
    EXPECT_EQ(shownDuringRead, "Device unpaired.") << "the answer is shown before the refresh";
    EXPECT_EQ(step->outcomeBar()->message()->sourceText(), "Device unpaired.");

    const auto words = lastHelperRun();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], "install-safeguards");
    const auto installed = contracts::VantorSafeguardStore::decode(
        platform::testing::TemporaryFolder::read(screens.world.installedSafeguards()));
    ASSERT_TRUE(installed.has_value());
    EXPECT_FALSE(installed->remoteEnabled);
    EXPECT_EQ(installed->remoteDeviceId, "");
    EXPECT_FALSE(std::filesystem::exists(words[1])) << "the handed file is gone after the run";
}

TEST_F(PairMacStepTest, AFailedUnpairInstallShowsTheFailureAndStaysUnpaired) {
    screens.pair();
    showStep();
    helper().helperAnswers("install-safeguards", "could not write\n", 3);
    click(step->pairedBar()->actionButton());
    screens.background.finishAll();
    drainEvents();
    EXPECT_EQ(step->statusBlock(), Block::outcomeBar);
    EXPECT_EQ(model().enrollmentMessage(), "could not write\n");
    EXPECT_EQ(step->outcomeBar()->message()->sourceText(), "could not write") << "without an empty line after it";
    EXPECT_FALSE(model().safeguards().remoteEnabled);
}

}  // namespace pair_mac_step_cases
}  // namespace norvale::app
