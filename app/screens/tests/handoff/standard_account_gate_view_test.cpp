#include "handoff/standard_account_gate_view.hpp"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QTest>
#include <QThreadPool>

#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/info_bar.hpp"
#include "design/step_heading.hpp"
#include "design/text.hpp"
#include "handoff/whos_parent_step_view.hpp"
#include "screens_world.hpp"
#include "shell/setup_guide_page.hpp"
#include "shell/shell_view.hpp"
#include "support/qt_application.hpp"
#include "wizard/setup_wizard_view.hpp"

namespace norvale::app {
namespace standard_gate_cases {

using testing::drainEvents;
using testing::Reader;
using testing::waitUntil;
using Codes = testing::ModelWorld::Codes;

// alice runs the app in a standard account; dad and mom are the computer's administrators.
class StandardAccountGateTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    StandardAccountGateTest() { screens.world.machine.admins = {"root", "dad", "mom"}; }
    ~StandardAccountGateTest() override {
        // A password check still blocked in its reader ends before the world it reads goes.
        screens.world.holds.releaseAll();
        QThreadPool::globalInstance()->waitForDone();
        shell.reset();
        drainEvents();
    }

    AppModel& model() { return screens.model(); }

    // The shell on the gate, shown; `answered` waits for the blank-password check.
    StandardAccountGateView& showGate(bool answered = true) {
        EXPECT_EQ(model().startupRoute().kind, contracts::MacSetupStartupRoute::Kind::needAdminSignIn);
        shell = std::make_unique<ShellView>(model(), screens.workspace);
        shell->resize(960, 680);
        shell->show();
        drainEvents();
        screens.world.takeBeacons();
        auto* view = gate();
        EXPECT_NE(view, nullptr);
        if (answered) {
            EXPECT_TRUE(waitUntil([view] { return view->hasBlankPassword().has_value(); }));
        }
        return *view;
    }
    StandardAccountGateView* gate() const { return qobject_cast<StandardAccountGateView*>(shell->gate()); }

    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    void type(QLineEdit* field, const QString& text) {
        field->clear();
        QTest::keyClicks(field, text);
    }

    // The promotion runs the helper; these are its "promote-current-parent" calls so far.
    std::size_t promotions() const {
        std::size_t count = 0;
        for (const auto& words : screens.world.helperPrograms.calls("helper")) {
            if (!words.empty() && words.front() == "promote-current-parent") ++count;
        }
        return count;
    }

    std::unique_ptr<ShellView> shell;
};

TEST_F(StandardAccountGateTest, OnEntryNothingIsChosenAndAnEarlierFailureShowsUntilACardIsClicked) {
    model().handoffError = "earlier failure";
    auto& view = showGate();

    EXPECT_EQ(view.heading()->title()->sourceText(), "Whose account is alice?");
    EXPECT_EQ(view.heading()->subtitle()->sourceText(),
              "You are signed in as **alice**, which is a standard account. Norvale setup needs an administrator account.");
    EXPECT_FALSE(view.isParentAccount().has_value());
    EXPECT_FALSE(view.parentCard()->isSelected());
    EXPECT_FALSE(view.kidCard()->isSelected());
    EXPECT_FALSE(view.parentForm()->isVisible());
    EXPECT_FALSE(view.kidForm()->isVisible());
    EXPECT_TRUE(view.hint()->isVisible());
    EXPECT_EQ(view.hint()->sourceText(), "Select whose account this is to continue.");
    EXPECT_FALSE(view.progressRow()->isVisible());
    EXPECT_EQ(view.primaryButton()->label(), "Continue");
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    EXPECT_EQ(view.primaryButton()->objectName(), "") << "no identifier before an answer";

    ASSERT_NE(view.errorBar(), nullptr) << "the failure shows before any answer";
    EXPECT_EQ(view.errorBar()->severity(), InfoBarSeverity::error);
    EXPECT_EQ(view.errorBar()->title()->sourceText(), "Could not make alice an administrator");
    EXPECT_EQ(view.errorBar()->message()->sourceText(), "earlier failure");
    click(view.kidRow());
    EXPECT_EQ(model().handoffError(), "");
    EXPECT_EQ(view.errorBar(), nullptr);
}

TEST_F(StandardAccountGateTest, EachChangeOfAnswerSendsItsBeaconAndAnyClickClearsTheErrorBar) {
    auto& view = showGate();
    click(view.parentRow());
    click(view.kidRow());
    click(view.parentRow());
    EXPECT_EQ(screens.world.takeBeacons(), (std::vector<Codes>{{"a-ao-self-s"}, {"a-ao-kid-s"}, {"a-ao-self-s"}}));

    model().handoffError = "The two passwords don't match.";
    drainEvents();
    ASSERT_NE(view.errorBar(), nullptr);
    click(view.parentRow());
    EXPECT_TRUE(screens.world.takeBeacons().empty()) << "the chosen card again sends nothing";
    EXPECT_EQ(view.errorBar(), nullptr) << "but still clears the error bar";
    EXPECT_EQ(view.isParentAccount(), true);
}

TEST_F(StandardAccountGateTest, TheFooterFollowsTheAnswer) {
    auto& view = showGate();
    click(view.parentRow());
    EXPECT_TRUE(view.parentCard()->isSelected());
    EXPECT_TRUE(view.parentRow()->isMarked());
    EXPECT_TRUE(view.parentForm()->isVisible());
    EXPECT_FALSE(view.passwordBlock()->isVisible()) << "alice has a password";
    EXPECT_FALSE(view.hint()->isVisible());
    EXPECT_EQ(view.primaryButton()->label(), "Make alice an administrator");
    EXPECT_EQ(view.primaryButton()->objectName(), "SetupNextButton");
    EXPECT_TRUE(view.primaryButton()->isEnabled());

    click(view.kidRow());
    EXPECT_FALSE(view.parentForm()->isVisible());
    EXPECT_FALSE(view.parentRow()->isMarked());
    EXPECT_TRUE(view.kidForm()->isVisible());
    EXPECT_EQ(view.primaryButton()->label(), "Log out now");
    EXPECT_EQ(view.primaryButton()->objectName(), "SetupNextButton");
    click(view.primaryButton());
    screens.background.finishAll();
    EXPECT_EQ(screens.world.machine.logouts, 1);
    EXPECT_EQ(promotions(), 0u);
}

TEST_F(StandardAccountGateTest, TheAnswerRowsDrawTheirTextsInThePalettesColours) {
    auto& view = showGate();
    for (ChoiceRowButton* row : {view.parentRow(), view.kidRow()}) {
        const auto labels = row->findChildren<DesignLabel*>();
        ASSERT_EQ(labels.size(), 2);
        for (const DesignLabel* label : labels) {
            // A label under a button would otherwise draw in the button's text colour, dark on dark.
            EXPECT_EQ(label->foregroundRole(), QPalette::WindowText) << label->sourceText().toStdString();
        }
    }
}

TEST_F(StandardAccountGateTest, ChipsFollowTheAdministratorNames) {
    auto& view = showGate();
    click(view.kidRow());
    EXPECT_TRUE(view.chipsBlock()->isVisible());
    EXPECT_EQ(view.chipNames(), (QStringList{"dad", "mom"}));
    EXPECT_TRUE(view.kidInfoBar()->isVisible());
    EXPECT_EQ(view.kidInfoBar()->severity(), InfoBarSeverity::info);

    model().adminAccountNames = std::vector<std::string>{"zoe", "dad", "mom"};
    drainEvents();
    EXPECT_EQ(view.chipNames(), (QStringList{"zoe", "dad", "mom"})) << "in the model's order";
    model().adminAccountNames = std::vector<std::string>{};
    drainEvents();
    EXPECT_FALSE(view.chipsBlock()->isVisible());
    EXPECT_TRUE(view.kidInfoBar()->isVisible()) << "the information bar stays";
}

TEST_F(StandardAccountGateTest, ManyAdministratorChipsWrapWithinTheWindow) {
    auto& view = showGate();
    click(view.kidRow());
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i) names.push_back("administrator-of-the-family-" + std::to_string(i));
    model().adminAccountNames = names;
    drainEvents();
    ASSERT_EQ(view.chipNames().size(), 12);

    EXPECT_LE(view.minimumSizeHint().width(), shell->width());
    EXPECT_LE(shell->minimumSizeHint().width(), shell->width());
    const auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("SetupShellScrollArea"));
    ASSERT_NE(scroll, nullptr);
    const QWidget* viewport = scroll->viewport();
    EXPECT_LE(scroll->widget()->width(), viewport->width()) << "nothing runs past the right edge";

    const QWidget* row = view.chipsBlock();
    std::vector<QRect> placed;
    for (const QString& name : view.chipNames()) {
        SCOPED_TRACE(name.toStdString());
        const auto* chip = row->findChild<QWidget*>(name);
        ASSERT_NE(chip, nullptr);
        EXPECT_TRUE(chip->isVisible());
        EXPECT_GE(chip->width(), chip->sizeHint().width()) << "the whole name shows";
        const QRect inBlock(chip->mapTo(row, QPoint(0, 0)), chip->size());
        EXPECT_TRUE(row->rect().contains(inBlock)) << "the block is tall enough for every line";
        const QRect inViewport(chip->mapTo(viewport, QPoint(0, 0)), chip->size());
        EXPECT_GE(inViewport.left(), 0);
        EXPECT_LE(inViewport.right(), viewport->width() - 1);
        for (const QRect& other : placed) EXPECT_FALSE(other.intersects(inBlock));
        placed.push_back(inBlock);
    }
    EXPECT_GT(placed.back().top(), placed.front().top()) << "the chips take more than one line";
}

TEST_F(StandardAccountGateTest, PromotingWaitsForThePasswordCheckAndThenAsksForAPassword) {
    screens.world.machine.blankPasswordAccounts = {"alice"};
    screens.world.holds.hold(Reader::hasBlankPassword);
    auto& view = showGate(false);
    ASSERT_TRUE(waitUntil([this] { return screens.world.holds.blocked(Reader::hasBlankPassword) == 1; }));
    click(view.parentRow());
    EXPECT_FALSE(view.passwordBlock()->isVisible());
    EXPECT_FALSE(view.primaryButton()->isEnabled()) << "no promotion before the check has answered";

    screens.world.holds.release(Reader::hasBlankPassword);
    ASSERT_TRUE(waitUntil([&] { return view.passwordBlock()->isVisible(); }));
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    EXPECT_TRUE(view.savePasswordBar()->isVisible());
    EXPECT_EQ(view.savePasswordBar()->severity(), InfoBarSeverity::warning);
    EXPECT_EQ(view.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(view.confirmField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(view.passwordField()->placeholderText(), "Enter password");
    EXPECT_EQ(view.confirmField()->placeholderText(), "Confirm password");

    struct Case {
        const char* password;
        const char* confirm;
        const char* error;
    };
    const Case cases[] = {
        {"", "", "Set a password for alice before making it an administrator."},
        {"s3cret", "s3cre7", "The two passwords don't match."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        type(view.passwordField(), QString::fromUtf8(c.password));
        type(view.confirmField(), QString::fromUtf8(c.confirm));
        click(view.primaryButton());
        ASSERT_NE(view.errorBar(), nullptr);
        EXPECT_EQ(view.errorBar()->title()->sourceText(), "Could not make alice an administrator");
        EXPECT_EQ(view.errorBar()->message()->sourceText(), c.error);
        EXPECT_EQ(view.isParentAccount(), true);
    }
    EXPECT_EQ(promotions(), 0u);

    // The typed pair survives a trip to the other card and back.
    type(view.passwordField(), "s3cret");
    type(view.confirmField(), "s3cret");
    click(view.kidRow());
    click(view.parentRow());
    EXPECT_EQ(view.passwordField()->text(), "s3cret");
    EXPECT_EQ(view.confirmField()->text(), "s3cret");
    click(view.primaryButton());
    screens.background.finishAll();
    EXPECT_EQ(promotions(), 1u);
    const auto handed = screens.world.helperPrograms.handedFile(1, 2);
    ASSERT_TRUE(handed.has_value());
    EXPECT_NE(handed->contents.find("s3cret"), std::string::npos) << "the new password goes to the helper";
}

TEST_F(StandardAccountGateTest, WhilePromotingTheButtonWaitsAndAFailureLeavesTheGateAsItWas) {
    auto& view = showGate();
    click(view.parentRow());
    // No sudo ticket, and the administrator prompt is dismissed.
    screens.world.helperPrograms.probeAnswers(1);
    screens.world.helperPrograms.pkexecAnswers(126);
    click(view.primaryButton());
    ASSERT_TRUE(model().isPreparingHandoff());
    drainEvents();
    EXPECT_EQ(view.primaryButton()->label(), "Promoting...");
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    EXPECT_TRUE(view.progressRow()->isVisible());

    screens.background.finishAll();
    drainEvents();
    EXPECT_EQ(shell->gate(), &view) << "a failure keeps the gate";
    EXPECT_EQ(view.primaryButton()->label(), "Make alice an administrator");
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    EXPECT_FALSE(view.progressRow()->isVisible());
    EXPECT_EQ(view.isParentAccount(), true);
    ASSERT_NE(view.errorBar(), nullptr);
    EXPECT_EQ(view.errorBar()->message()->sourceText(), "Administrator permission is required to make alice an administrator.");
}

// Paired or not: a successful promotion goes on at pairing, or at the child accounts.
class SuccessfulPromotionTest : public StandardAccountGateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SuccessfulPromotionTest, ShowsTheWizardAtPairingOrTheChildAccounts) {
    const bool paired = GetParam();
    if (paired) screens.world.machine.safeguards = testing::pairedAs("dev-1");
    auto& view = showGate();
    click(view.parentRow());
    click(view.primaryButton());
    screens.world.machine.admins = {"root", "dad", "mom", "alice"};
    screens.background.finishAll();
    drainEvents();

    EXPECT_EQ(promotions(), 1u);
    EXPECT_EQ(shell->gate(), nullptr);
    EXPECT_TRUE(shell->twoColumns()->isVisible());
    auto* guide = qobject_cast<SetupGuidePage*>(shell->page());
    ASSERT_NE(guide, nullptr);
    EXPECT_NE(qobject_cast<SetupWizardView*>(guide->content()), nullptr);
    EXPECT_EQ(model().setupStep(), paired ? 3 : 2);
}

INSTANTIATE_TEST_SUITE_P(PairedOrNot, SuccessfulPromotionTest, ::testing::Bool());

}  // namespace standard_gate_cases
}  // namespace norvale::app
