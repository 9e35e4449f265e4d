#include <gtest/gtest.h>

#include <QTest>

#include "design/badges.hpp"
#include "design/buttons.hpp"
#include "design/info_bar.hpp"
#include "design/step_heading.hpp"
#include "design/step_progress_bar.hpp"
#include "design/text.hpp"
#include "handoff/waiting_for_parent_gate_view.hpp"
#include "handoff/welcome_back_recap_view.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace handoff_gates_cases {

using testing::drainEvents;
using Kind = contracts::MacSetupStartupRoute::Kind;

contracts::VantorSetupHandoff handoffOf(std::string parent, std::string kid) {
    return contracts::VantorSetupHandoff::make(std::move(parent), 1002, std::move(kid), 1000, true, false, "",
                                               contracts::Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}});
}

class HandoffGatesTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    AppModel& model() { return screens.model(); }

    template <class View>
    View& show(std::unique_ptr<View> made) {
        view.reset(made.release());
        view->resize(960, 680);
        view->show();
        drainEvents();
        return static_cast<View&>(*view);
    }

    WaitingForParentGateView& showGate(const contracts::VantorSetupHandoff& handoff) {
        return show(std::make_unique<WaitingForParentGateView>(model(), handoff));
    }

    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    std::unique_ptr<QWidget> view;
};

TEST_F(HandoffGatesTest, WaitingGateNamesTheRecordsAccountsAndTheSignedInUserOnlyInTheSubtitle) {
    // The model's own record names other accounts: the gate must not take its names from there.
    model().activeHandoff = handoffOf("someone-else", "other-kid");
    auto& gate = showGate(handoffOf("dad", "sam"));

    EXPECT_EQ(gate.heading()->title()->sourceText(), "Setup is waiting for dad");
    EXPECT_EQ(gate.heading()->subtitle()->sourceText(),
              "You are signed in as **alice**. Log out and sign in as **dad** so Norvale setup can finish there.");
    EXPECT_TRUE(gate.heading()->subtitle()->text().contains("<b>alice</b>")) << "the names show in bold";
    EXPECT_EQ(gate.warningBar()->severity(), InfoBarSeverity::warning);
    EXPECT_EQ(gate.warningBar()->title()->sourceText(), "Supervision is not active yet");
    EXPECT_EQ(gate.warningBar()->message()->sourceText(),
              "Until dad signs in and finishes setup, sam is still an administrator and Norvale is not supervising yet.");
    EXPECT_EQ(gate.errorBar(), nullptr);
}

TEST_F(HandoffGatesTest, OnlyAnAdministratorIsOfferedStartOverAndLogOutEndsTheSession) {
    for (const bool admin : {true, false}) {
        SCOPED_TRACE(admin ? "administrator" : "standard account");
        model().isCurrentUserAdmin = admin;
        auto& gate = showGate(handoffOf("dad", "sam"));
        EXPECT_EQ(gate.startOverButton()->isVisible(), admin);
        EXPECT_EQ(gate.startOverButton()->label(), "Start over");
        EXPECT_TRUE(gate.logOutButton()->isVisible());
        EXPECT_EQ(gate.logOutButton()->objectName(), "SetupNextButton");
        EXPECT_EQ(gate.logOutButton()->label(), "Log out now");
    }

    const int before = screens.world.machine.logouts;
    click(static_cast<WaitingForParentGateView&>(*view).logOutButton());
    screens.background.finishAll();
    EXPECT_EQ(screens.world.machine.logouts, before + 1);
}

TEST_F(HandoffGatesTest, CancelledStartOverShowsWhyAndAGoodOneLeavesTheGate) {
    struct Case {
        bool admin;
        Kind after;
    };
    for (const Case& c : {Case{true, Kind::wizard}, Case{false, Kind::needAdminSignIn}}) {
        SCOPED_TRACE(c.admin ? "administrator" : "standard account");
        model().isCurrentUserAdmin = true;
        model().startupRoute = contracts::MacSetupStartupRoute{Kind::waitingForParent, handoffOf("dad", "sam")};
        auto& gate = showGate(handoffOf("dad", "sam"));

        screens.world.helperPrograms.probeAnswers(1);
        screens.world.helperPrograms.pkexecAnswers(126);
        click(gate.startOverButton());
        ASSERT_EQ(screens.background.held(), 1u);
        EXPECT_EQ(gate.errorBar(), nullptr) << "nothing to show while the helper runs";
        EXPECT_TRUE(gate.startOverButton()->isEnabled()) << "the gate keeps its buttons usable";
        screens.background.finishAll();
        drainEvents();
        ASSERT_NE(gate.errorBar(), nullptr);
        EXPECT_TRUE(gate.errorBar()->isVisible());
        EXPECT_EQ(gate.errorBar()->severity(), InfoBarSeverity::error);
        EXPECT_EQ(gate.errorBar()->title()->sourceText(), "Could not reset handoff");
        EXPECT_EQ(gate.errorBar()->message()->sourceText(), "Administrator permission is required to start over.");
        EXPECT_EQ(model().startupRoute().kind, Kind::waitingForParent);

        screens.world.helperPrograms.probeAnswers(0);
        model().isCurrentUserAdmin = c.admin;
        // Start over is offered to administrators only; the standard case stands for a gate whose
        // account lost its rights while the run went on.
        if (c.admin) {
            click(gate.startOverButton());
        } else {
            model().startOverFromHandoff();
            drainEvents();
        }
        EXPECT_EQ(gate.errorBar(), nullptr) << "a new attempt clears the old failure";
        screens.background.finishAll();
        drainEvents();
        EXPECT_EQ(model().startupRoute().kind, c.after);
        EXPECT_FALSE(model().activeHandoff().has_value());
    }
}

TEST_F(HandoffGatesTest, RecapFollowsPairingAndTheChildName) {
    const QString pair = "**Pair this Mac.** Connect it to your Norvale parent account with a 6-digit code.";
    const QString setUpSam = "**Set up sam.** sam is already pre-selected as a child account.";
    const QString supervisionSam = "**Turn on supervision.** Choose web monitoring, timezone, and supervision level. sam "
                                   "changes from Administrator to Standard automatically.";
    const QString select = "**Select child accounts.** Pick which macOS accounts your children use.";
    const QString supervisionAll = "**Turn on supervision.** Choose web monitoring, timezone, and supervision level to finish.";
    struct Case {
        const char* name;
        bool paired;
        std::optional<contracts::VantorSetupHandoff> handoff;
        QString greeted;
        int step;
        std::vector<std::pair<int, QString>> rows;
    };
    const Case cases[] = {
        {"unpaired, child", false, handoffOf("dad", "sam"), "dad", 2, {{1, pair}, {2, setUpSam}, {3, supervisionSam}}},
        {"paired, child", true, handoffOf("dad", "sam"), "dad", 3, {{1, setUpSam}, {2, supervisionSam}}},
        {"unpaired, empty child", false, handoffOf("dad", ""), "dad", 2, {{1, pair}, {2, select}, {3, supervisionAll}}},
        {"paired, no record", true, std::nullopt, "alice", 3, {{1, select}, {2, supervisionAll}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model().safeguards = c.paired ? testing::pairedAs("dev-1") : contracts::VantorSafeguardConfiguration{};
        model().activeHandoff = c.handoff;
        model().setSetupStep(0);
        model().showWelcomeBackRecap = true;
        auto& recap = show(std::make_unique<WelcomeBackRecapView>(model()));

        EXPECT_EQ(stepCaption(recap.progress()->currentStep(), recap.progress()->totalSteps()),
                  QStringLiteral("Step %1 of 8").arg(c.step));
        EXPECT_EQ(recap.heading()->title()->sourceText(), "Welcome back, " + c.greeted);
        EXPECT_EQ(recap.readyBar()->message()->sourceText(), c.greeted + " is set up as this Mac's administrator.");
        ASSERT_EQ(recap.rows().size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(recap.rows()[i].badge->number(), c.rows[i].first);
            EXPECT_EQ(recap.rows()[i].text->sourceText(), c.rows[i].second);
            EXPECT_TRUE(recap.rows()[i].text->text().contains("<b>")) << "the lead-in is bold";
            EXPECT_FALSE(recap.rows()[i].text->text().contains("**"));
        }

        EXPECT_EQ(recap.continueButton()->objectName(), "SetupNextButton");
        click(recap.continueButton());
        EXPECT_EQ(model().setupStep(), c.paired ? 3 : 2);
        EXPECT_FALSE(model().showWelcomeBackRecap());
    }
}

TEST_F(HandoffGatesTest, RecapRedrawsWhenThePairingChangesUnderIt) {
    model().activeHandoff = handoffOf("dad", "sam");
    auto& recap = show(std::make_unique<WelcomeBackRecapView>(model()));
    ASSERT_EQ(recap.rows().size(), 3u);
    screens.pair();
    drainEvents();
    EXPECT_EQ(recap.progress()->currentStep(), 3);
    ASSERT_EQ(recap.rows().size(), 2u);
    EXPECT_EQ(recap.rows()[0].badge->number(), 1);
}

}  // namespace handoff_gates_cases
}  // namespace norvale::app
