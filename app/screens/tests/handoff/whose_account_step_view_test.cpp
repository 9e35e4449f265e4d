#include "handoff/whose_account_step_view.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/info_bar.hpp"
#include "design/step_heading.hpp"
#include "design/text.hpp"
#include "handoff/parent_handoff_step_container_view.hpp"
#include "handoff/whos_parent_step_view.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace whose_account_cases {

using testing::drainEvents;

class WhoseAccountStepTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    AppModel& model() { return screens.model(); }

    // The hand-off step as the wizard shows it, on its first page.
    WhoseAccountStepView& showStep(int width = 960) {
        model().setSetupStep(1);
        container = std::make_unique<ParentHandoffStepContainerView>(ScreenContext{model(), screens.workspace});
        container->resize(width, 680);
        container->show();
        drainEvents();
        auto* page = qobject_cast<WhoseAccountStepView*>(container->page());
        EXPECT_NE(page, nullptr);
        return *page;
    }

    void click(QWidget* target) {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
        drainEvents();
    }

    std::unique_ptr<ParentHandoffStepContainerView> container;
};

TEST_F(WhoseAccountStepTest, NamesTheSignedInUserTwiceAndOffersTwoAnswers) {
    auto& step = showStep();
    EXPECT_EQ(step.heading()->title()->sourceText(), "Step 1: Whose account is this?");
    EXPECT_TRUE(step.heading()->subtitle()->text().contains("<b>alice</b>"));
    EXPECT_FALSE(step.heading()->subtitle()->text().contains("**"));
    EXPECT_EQ(step.warningBar()->message()->sourceText(),
              "A kid who is an administrator can turn Norvale off. If alice is your kid's account, choose the second option.");
    EXPECT_EQ(step.parentCard()->objectName(), "WhoseAccountParentButton");
    EXPECT_EQ(step.parentCard()->accessibleName(), "This is my account");
    EXPECT_EQ(step.kidCard()->objectName(), "WhoseAccountKidButton");
    EXPECT_EQ(step.kidCard()->accessibleName(), "This is my kid's account");
    EXPECT_FALSE(step.parentCard()->isSelected());
    EXPECT_FALSE(step.kidCard()->isSelected());
}

TEST_F(WhoseAccountStepTest, CardsStayEquallyTallWhenOneDescriptionWraps) {
    // Narrow enough that the longer description takes more lines than the shorter.
    auto& step = showStep(820);
    const int parentLines = step.parentDescription()->height();
    const int kidLines = step.kidDescription()->height();
    ASSERT_GT(kidLines, parentLines) << "the case needs descriptions of different heights";
    EXPECT_EQ(step.parentCard()->height(), step.kidCard()->height());
    EXPECT_EQ(step.parentCard()->width(), step.kidCard()->width());
    EXPECT_EQ(step.parentCard()->y(), step.kidCard()->y());
}

TEST_F(WhoseAccountStepTest, EachCardLeadsWhereTheAnswerSays) {
    struct Case {
        const char* name;
        bool paired;
        bool kid;
        bool keyboard;
        int step;
        ParentHandoffSubstep substep;
    };
    const Case cases[] = {
        {"parent, unpaired", false, false, false, 2, ParentHandoffSubstep::whoseAccount},
        {"parent, paired", true, false, false, 3, ParentHandoffSubstep::whoseAccount},
        {"kid", false, true, false, 1, ParentHandoffSubstep::whosParent},
        {"kid, by keyboard", false, true, true, 1, ParentHandoffSubstep::whosParent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model().safeguards = c.paired ? testing::pairedAs("dev-1") : contracts::VantorSafeguardConfiguration{};
        model().parentHandoffSubstep = ParentHandoffSubstep::whoseAccount;
        model().handoffError = "left over";
        auto& step = showStep();
        if (c.keyboard) {
            QTest::keyClick(c.kid ? step.kidCard() : step.parentCard(), Qt::Key_Space);
            drainEvents();
        } else {
            click(c.kid ? step.kidCard() : step.parentCard());
        }
        EXPECT_EQ(model().setupStep(), c.step);
        EXPECT_EQ(model().parentHandoffSubstep(), c.substep);
        EXPECT_EQ(model().handoffError(), "");
        if (c.kid) {
            EXPECT_NE(qobject_cast<WhosParentStepView*>(container->page()), nullptr);
        }
    }
}

TEST_F(WhoseAccountStepTest, BackReturnsToTheWelcomeStepUnlessResumed) {
    auto& step = showStep();
    EXPECT_EQ(step.backButton()->objectName(), "SetupBackButton");
    model().resumedFromParentHandoff = true;
    drainEvents();
    EXPECT_FALSE(step.backButton()->isVisible());
    model().resumedFromParentHandoff = false;
    drainEvents();
    click(step.backButton());
    EXPECT_EQ(model().setupStep(), 0);
}

}  // namespace whose_account_cases
}  // namespace norvale::app
