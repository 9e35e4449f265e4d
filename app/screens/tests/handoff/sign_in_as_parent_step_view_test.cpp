#include "handoff/sign_in_as_parent_step_view.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <QThreadPool>

#include "design/buttons.hpp"
#include "design/info_bar.hpp"
#include "design/step_heading.hpp"
#include "design/text.hpp"
#include "handoff/parent_handoff_step_container_view.hpp"
#include "handoff/whos_parent_step_view.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace sign_in_cases {

using testing::drainEvents;

contracts::VantorSetupHandoff handoffOf(std::string parent, std::string kid, bool setPassword) {
    return contracts::VantorSetupHandoff::make(std::move(parent), 1002, std::move(kid), 1000, setPassword, setPassword, "",
                                               contracts::Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}});
}

class SignInAsParentStepTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    ~SignInAsParentStepTest() override {
        // The parent-account page that Back shows loads accounts on a worker thread.
        QThreadPool::globalInstance()->waitForDone();
        container.reset();
        drainEvents();
    }

    AppModel& model() { return screens.model(); }

    // The hand-off step on its last page, shown.
    SignInAsParentStepView& showStep() {
        model().setSetupStep(1);
        model().parentHandoffSubstep = ParentHandoffSubstep::signInAsParent;
        container = std::make_unique<ParentHandoffStepContainerView>(ScreenContext{model(), screens.workspace});
        container->resize(960, 680);
        container->show();
        drainEvents();
        auto* page = qobject_cast<SignInAsParentStepView*>(container->page());
        EXPECT_NE(page, nullptr);
        return *page;
    }

    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    std::unique_ptr<ParentHandoffStepContainerView> container;
};

TEST_F(SignInAsParentStepTest, NamesComeFromTheRecordOrItsFallbacks) {
    struct Case {
        const char* name;
        std::optional<contracts::VantorSetupHandoff> handoff;
        const char* parent;
        const char* child;
        const char* secondRow;
    };
    const Case cases[] = {
        {"new account", handoffOf("mom", "sam", true), "mom", "sam", "**Sign in as mom** with the password you just set."},
        {"promoted account with a password", handoffOf("dad", "sam", false), "dad", "sam", "**Sign in as dad**."},
        {"no record", std::nullopt, "Parent", "alice", "**Sign in as Parent** with the password you just set."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model().activeHandoff = c.handoff;
        auto& step = showStep();
        const QString parent = QString::fromUtf8(c.parent);
        const QString child = QString::fromUtf8(c.child);
        EXPECT_EQ(step.heading()->title()->sourceText(), "Sign in as " + parent + " to finish");
        EXPECT_EQ(step.rows()[0]->sourceText(), "**Log out of " + child + ".** Use Log Out, not Switch User.");
        EXPECT_TRUE(step.rows()[0]->text().contains("<b>Log out of " + child + ".</b>")) << "the child shows in bold";
        EXPECT_EQ(step.rows()[1]->sourceText(), QString::fromUtf8(c.secondRow));
        EXPECT_EQ(step.rows()[2]->sourceText(),
                  "**Norvale setup opens by itself.** macOS may show a few welcome screens first on a new account.");
        EXPECT_EQ(step.warningBar()->severity(), InfoBarSeverity::warning);
        EXPECT_EQ(step.warningBar()->title()->sourceText(), "Finish setup in " + parent);
        EXPECT_EQ(step.warningBar()->message()->sourceText(),
                  "Until you finish, " + child + " is still an administrator and Norvale is not supervising yet.");
        EXPECT_EQ(step.backButton()->objectName(), "SetupBackButton");
        EXPECT_EQ(step.logOutButton()->objectName(), "SetupNextButton");
        EXPECT_EQ(step.logOutButton()->label(), "Log out now");
        container.reset();
        drainEvents();
    }
}

TEST_F(SignInAsParentStepTest, BackShowsAFreshParentAccountPageAndKeepsTheRecord) {
    model().activeHandoff = handoffOf("mom", "sam", true);
    auto& step = showStep();
    click(step.backButton());
    EXPECT_EQ(model().parentHandoffSubstep(), ParentHandoffSubstep::whosParent);
    auto* page = qobject_cast<WhosParentStepView*>(container->page());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->createNew()) << "the page starts from its initial values";
    EXPECT_EQ(page->nameField()->text(), "Parent");
    EXPECT_EQ(page->newPasswordField()->text(), "");
    ASSERT_TRUE(model().activeHandoff().has_value()) << "Back undoes nothing";
    EXPECT_EQ(model().activeHandoff()->parentUserName, "mom");
    EXPECT_EQ(screens.world.machine.logouts, 0);
}

TEST_F(SignInAsParentStepTest, LogOutNowReachesTheModelsLogOutOnce) {
    auto& step = showStep();
    screens.world.takeBeacons();
    click(step.logOutButton());
    screens.background.finishAll();
    EXPECT_EQ(screens.world.machine.logouts, 1);
    EXPECT_EQ(screens.world.takeBeacons(), (std::vector<testing::ModelWorld::Codes>{{"a-ho-signout"}}));
    EXPECT_EQ(container->page(), &step) << "the page stays until the session ends";
}

}  // namespace sign_in_cases
}  // namespace norvale::app
