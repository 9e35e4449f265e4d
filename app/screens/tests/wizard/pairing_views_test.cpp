#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>

#include "design/cards.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"
#include "wizard/pair_mac_step_view.hpp"
#include "wizard/pairing_help_views.hpp"
#include "wizard/pairing_waiting_view.hpp"

namespace norvale::app {
namespace pairing_views_cases {

using testing::drainEvents;
using Block = PairMacStepView::StatusBlock;

class PairingViewsTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    AppModel& model() { return screens.model(); }

    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }
};

// What the waiting card shows for each kind of wait screen.
struct WaitCase {
    const char* name;
    PairingWaitScreen screen;
    bool statusRow;
    bool progress;
    bool orangeNotice;
    QString firstButton;  // empty: none
    bool administratorNote;
};

TEST_F(PairingViewsTest, TheWaitingCardFollowsItsScreen) {
    const WaitCase cases[] = {
        {"restored at start", {"", false, false}, false, false, false, "Keep waiting", true},
        {"checking", {"Checking for your approval\u2026", true, false}, true, true, false, "", false},
        {"checking after an ended wait", {"Checking for your approval\u2026", true, true}, true, true, false, "", false},
        {"ended without approval", {"Still waiting.", false, true}, true, false, true, "Check again", true},
        {"a notice, wait not ended", {"Waiting asks for an administrator password.", false, false}, true, false, true,
         "Keep waiting", true},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        PairingWaitingView view(model(), c.screen);
        view.show();
        drainEvents();
        EXPECT_EQ(view.statusRow() != nullptr, c.statusRow);
        EXPECT_EQ(view.progress() != nullptr, c.progress);
        if (c.statusRow) {
            ASSERT_NE(view.notice(), nullptr);
            EXPECT_EQ(view.notice()->text().toStdString(), c.screen.notice);
            EXPECT_EQ(view.notice()->palette().color(QPalette::WindowText),
                      c.orangeNotice ? systemOrange() : secondaryLabelColor());
        }
        EXPECT_EQ(view.checkAgainButton() != nullptr ? view.checkAgainButton()->text() : QString(), c.firstButton);
        if (view.checkAgainButton() != nullptr) {
            EXPECT_EQ(view.checkAgainButton()->objectName(), "PairingCheckAgain");
        }
        ASSERT_NE(view.useAnotherCodeButton(), nullptr);
        EXPECT_EQ(view.useAnotherCodeButton()->objectName(), "PairingUseAnotherCode");
        EXPECT_EQ(view.administratorNote() != nullptr, c.administratorNote);
    }
}

TEST_F(PairingViewsTest, CheckAgainRunsTheWaitAndItsAnswerComesBackToTheCard) {
    model().pairingWait = PairingWaitScreen{"Still waiting.", false, true};
    PairMacStepView step(ScreenContext{model(), screens.workspace});
    step.show();
    drainEvents();
    click(step.waitingView()->checkAgainButton());
    ASSERT_EQ(screens.background.held(), 1u);
    ASSERT_NE(step.waitingView(), nullptr);
    EXPECT_EQ(step.waitingView()->notice()->text(), "Checking for your approval\u2026");
    EXPECT_NE(step.waitingView()->progress(), nullptr);
    EXPECT_EQ(step.waitingView()->checkAgainButton(), nullptr);

    screens.world.helperPrograms.helperAnswers("pair-wait", "VERDICT vantor_pair=still_waiting\n");
    screens.background.finishAll();
    drainEvents();
    const auto calls = screens.world.helperPrograms.calls("helper");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front().at(0), "pair-wait");
    ASSERT_NE(step.waitingView(), nullptr);
    EXPECT_EQ(step.waitingView()->checkAgainButton()->text(), "Check again");
}

TEST_F(PairingViewsTest, UsingAnotherCodeDuringACheckBringsBackTheCodeCardAndTheCheckIsIgnored) {
    screens.world.helperActsOnSafeguardsFile();
    model().pairingWait = PairingWaitScreen{};
    PairMacStepView step(ScreenContext{model(), screens.workspace});
    step.show();
    drainEvents();
    click(step.waitingView()->checkAgainButton());
    ASSERT_EQ(screens.background.held(), 1u);
    ASSERT_TRUE(model().pairingCancelFile.has_value());
    const std::filesystem::path cancelFile = *model().pairingCancelFile;

    click(step.waitingView()->useAnotherCodeButton());
    EXPECT_TRUE(std::filesystem::exists(cancelFile)) << "the running check is told to stop";
    EXPECT_EQ(step.statusBlock(), Block::none);
    EXPECT_TRUE(step.codeCard()->isVisible());

    // The abandoned check answers anyway; nothing changes.
    screens.world.helperPrograms.helperAnswers("pair-wait", "VERDICT vantor_pair=rejected\n");
    screens.background.finishAll();
    drainEvents();
    EXPECT_EQ(step.statusBlock(), Block::none);
    EXPECT_TRUE(step.codeCard()->isVisible());
    EXPECT_EQ(model().enrollmentMessage(), "");
}

TEST_F(PairingViewsTest, EachLinkReportsItsCodeAndOpensThroughTheWorkspace) {
    model();  // the live model
    PairingCodeSources sources(screens.workspace);
    sources.show();
    drainEvents();
    const std::pair<PairingLink*, const char*> links[] = {{sources.webLink(), "a-g-web"},
                                                          {sources.androidLink(), "a-g-app"}};
    for (const auto& [link, code] : links) {
        SCOPED_TRACE(code);
        QTest::mouseClick(link, Qt::LeftButton);
        drainEvents();
        EXPECT_EQ(screens.world.takeBeacons(), std::vector<testing::ModelWorld::Codes>{{code}});
        ASSERT_FALSE(screens.workspace.openedUrls.empty());
        EXPECT_EQ(screens.workspace.openedUrls.back(), link->url());
    }
    EXPECT_EQ(screens.workspace.openedUrls,
              (std::vector<std::string>{std::string(PairingCodeSources::webURL), std::string(PairingCodeSources::androidURL)}));
    EXPECT_NE(PairingCodeSources::webURL, PairingCodeSources::androidURL);
}

TEST_F(PairingViewsTest, LinksStillOpenWithoutALiveModel) {
    ASSERT_EQ(AppModel::current(), nullptr);
    PairingCodeSources sources(screens.workspace);
    sources.show();
    QTest::mouseClick(sources.webLink(), Qt::LeftButton);
    QTest::mouseClick(sources.androidLink(), Qt::LeftButton);
    EXPECT_EQ(screens.workspace.openedUrls,
              (std::vector<std::string>{std::string(PairingCodeSources::webURL), std::string(PairingCodeSources::androidURL)}));
    EXPECT_TRUE(screens.world.takeBeacons().empty());
}

TEST_F(PairingViewsTest, WhyPairOpensThePopoverOnlyAndAClickOutsideClosesIt) {
    QWidget window;
    auto* button = new PairingWhyButton(screens.workspace, &window);
    window.resize(400, 200);
    window.show();
    drainEvents();
    EXPECT_FALSE(button->showing());
    EXPECT_EQ(button->objectName(), "PairingWhyButton");

    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
        EXPECT_TRUE(button->showing()) << "the button never closes the popover";
        ASSERT_NE(button->popover(), nullptr);
        EXPECT_TRUE(button->popover()->isVisible());
        EXPECT_TRUE(button->popover()->windowFlags().testFlag(Qt::Popup));
    }
    EXPECT_GE(button->popover()->geometry().top(), button->mapToGlobal(QPoint(0, button->height())).y())
        << "under the button";

    QTest::mouseClick(button->content()->learnMoreLink(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(screens.workspace.openedUrls, std::vector<std::string>{std::string(PairingWhyButton::learnMoreURL)});
    EXPECT_EQ(button->content()->learnMoreLink()->text(), "Learn more at www.norvale.com/help/pairing");

    QTest::mouseClick(button->popover(), Qt::LeftButton, {}, QPoint(-20, -20));
    drainEvents();
    EXPECT_FALSE(button->popover()->isVisible());
    EXPECT_FALSE(button->showing());
}

}  // namespace pairing_views_cases
}  // namespace norvale::app
