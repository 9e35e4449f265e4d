#include "handoff/whos_parent_step_view.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <QThreadPool>

#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/info_bar.hpp"
#include "design/text.hpp"
#include "handoff/parent_handoff_step_container_view.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace whos_parent_cases {

using testing::drainEvents;
using testing::Reader;
using testing::waitUntil;

AccountSnapshot account(std::string name, std::uint32_t uid, bool admin) {
    AccountSnapshot snapshot;
    snapshot.name = std::move(name);
    snapshot.uid = uid;
    snapshot.isAdmin = admin;
    return snapshot;
}

class WhosParentStepTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    WhosParentStepTest() {
        // alice is the signed-in (child's) account; the others may become the parent's.
        // The same list for the model now and for its health checks later.
        screens.world.machine.accounts = {account("alice", 1000, true), account("bob", 1002, false),
                                          account("dad", 1001, true), account("carol", 1003, false),
                                          account("_service", 1004, false), account("daemon", 2, false)};
        model().accounts = screens.world.machine.accounts;
        screens.world.machine.blankPasswordAccounts = {"bob", "carol"};
    }
    ~WhosParentStepTest() override {
        // Account loads still blocked in a reader end before the world they read goes.
        screens.world.holds.releaseAll();
        QThreadPool::globalInstance()->waitForDone();
        container.reset();
        drainEvents();
    }

    AppModel& model() { return screens.model(); }
    WhosParentStepView* page() const { return qobject_cast<WhosParentStepView*>(container->page()); }

    // The hand-off step on its parent-account page, shown; `loaded` waits for the account load.
    WhosParentStepView& showStep(bool loaded = true) {
        model().setSetupStep(1);
        model().parentHandoffSubstep = ParentHandoffSubstep::whosParent;
        container = std::make_unique<ParentHandoffStepContainerView>(ScreenContext{model(), screens.workspace});
        container->resize(960, 680);
        container->show();
        drainEvents();
        EXPECT_NE(page(), nullptr);
        if (loaded) {
            EXPECT_TRUE(waitUntil([this] { return !page()->eligibleExisting().empty(); }));
        }
        return *page();
    }

    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    void type(QLineEdit* field, const QString& text) {
        field->clear();
        QTest::keyClicks(field, text);
    }

    void pick(WhosParentStepView& step, const QString& entry) {
        const int index = step.accountPicker()->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        step.accountPicker()->setCurrentIndex(index);
        drainEvents();
    }

    std::unique_ptr<ParentHandoffStepContainerView> container;
};

TEST_F(WhosParentStepTest, StaysUsableWhileTheAccountsLoadThenOffersThem) {
    screens.world.holds.hold(Reader::hasBlankPassword);
    auto& step = showStep(false);
    ASSERT_TRUE(waitUntil([this] { return screens.world.holds.blocked(Reader::hasBlankPassword) == 1; }));

    EXPECT_TRUE(step.createNew());
    EXPECT_TRUE(step.newForm()->isVisible());
    EXPECT_FALSE(step.existingCard()->isVisible());
    EXPECT_FALSE(step.currentPasswordColumn()->isVisible());
    EXPECT_EQ(step.nameField()->text(), "Parent");
    EXPECT_EQ(step.nameField()->placeholderText(), "Parent");
    model().handoffError = "earlier failure";
    drainEvents();
    click(step.newRow());
    EXPECT_EQ(model().handoffError(), "") << "a click is answered while the load waits";
    type(step.nameField(), "mom");
    EXPECT_EQ(step.nameField()->text(), "mom");

    screens.world.holds.release(Reader::hasBlankPassword);
    ASSERT_TRUE(waitUntil([&] { return step.existingCard()->isVisible(); }));
    QStringList entries;
    for (int i = 0; i < step.accountPicker()->count(); ++i) entries << step.accountPicker()->itemText(i);
    EXPECT_EQ(entries, (QStringList{"dad (Administrator)", "bob (Standard)", "carol (Standard)"}));
    EXPECT_EQ(step.selectedExistingId(), "1001:dad") << "the first candidate is chosen";
    EXPECT_EQ(step.accountPicker()->currentText(), "dad (Administrator)");
    EXPECT_TRUE(step.createNew()) << "the load does not change the chosen card";
    EXPECT_FALSE(step.currentPasswordColumn()->isVisible()) << "no secure token on this account";
    EXPECT_EQ(step.nameField()->text(), "mom");
}

TEST_F(WhosParentStepTest, ASecureTokenAddsTheCurrentPasswordColumnOnceKnown) {
    screens.world.machine.secureTokenAccounts = {"alice"};
    screens.world.holds.hold(Reader::hasSecureToken);
    auto& step = showStep(false);
    ASSERT_TRUE(waitUntil([this] { return screens.world.holds.blocked(Reader::hasSecureToken) == 1; }));
    EXPECT_FALSE(step.currentPasswordColumn()->isVisible());
    EXPECT_LE(step.nameColumn()->width(), 260);

    screens.world.holds.release(Reader::hasSecureToken);
    ASSERT_TRUE(waitUntil([&] { return step.currentPasswordColumn()->isVisible(); }));
    drainEvents();
    EXPECT_EQ(step.currentPasswordLabel()->sourceText(), "Current password for alice");
    EXPECT_EQ(step.currentPasswordField()->placeholderText(), "Enter alice's password");
    EXPECT_EQ(step.currentPasswordField()->echoMode(), QLineEdit::Password);
    EXPECT_GT(step.nameColumn()->width(), 260) << "the name column shares the row";
}

TEST_F(WhosParentStepTest, APageLeftBeforeTheLoadEndsIsNeverTouched) {
    screens.world.holds.hold(Reader::hasBlankPassword);
    showStep(false);
    ASSERT_TRUE(waitUntil([this] { return screens.world.holds.blocked(Reader::hasBlankPassword) == 1; }));
    model().parentHandoffSubstep = ParentHandoffSubstep::whoseAccount;
    drainEvents();
    ASSERT_EQ(page(), nullptr);
    screens.world.holds.release(Reader::hasBlankPassword);
    QThreadPool::globalInstance()->waitForDone();
    drainEvents();  // the load's answer arrives for a page that is gone
    EXPECT_EQ(model().parentHandoffSubstep(), ParentHandoffSubstep::whoseAccount);
}

TEST_F(WhosParentStepTest, EveryRefusedChoiceShowsItsReasonWithoutAProgressRow) {
    struct Case {
        const char* name;
        bool secureToken;
        QString existing;  // empty: the new-account card
        QString accountName;
        QString password;
        QString confirm;
        QString current;
        const char* message;
    };
    const QString longName(32, QLatin1Char('a'));
    const Case cases[] = {
        {"blank name", false, "", "    ", "pw", "pw", "", "Enter a name for the parent account."},
        {"too long", false, "", longName, "pw", "pw", "", "Account name must be 31 characters or fewer."},
        {"space inside", false, "", "mom dad", "pw", "pw", "",
         "Account name cannot contain spaces. Use letters, numbers, dots, underscores, or hyphens."},
        {"starts with a digit", false, "", "1mom", "pw", "pw", "", "Account name must start with a letter."},
        {"punctuation", false, "", "mom!", "pw", "pw", "",
         "Account name can only use letters, numbers, dots, underscores, and hyphens."},
        {"reserved", false, "", " Admin ", "pw", "pw", "", "'Admin' is reserved by macOS. Pick another name."},
        {"taken", false, "", "DAD", "pw", "pw", "", "An account named 'DAD' already exists on this Mac."},
        {"no password", false, "", "mom", "", "", "", "Enter a password for the parent account."},
        {"passwords differ", false, "", "mom", "pw", "pW", "", "The two passwords don't match."},
        {"current password empty", true, "", "mom", "pw", "pw", "",
         "Enter the password for this account so macOS can give the new parent account startup unlock access."},
        {"current password wrong", true, "", "mom", "pw", "pw", "guess",
         "The password for alice is incorrect. Enter the current login password for this account."},
        {"existing without password, none set", false, "bob (Standard)", "", "", "", "",
         "Set a password for bob before making it an administrator."},
        {"existing without password, differ", false, "bob (Standard)", "", "pw", "other", "", "The two passwords don't match."},
    };
    screens.world.machine.passwords["alice"] = "right";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screens.world.machine.secureTokenAccounts.clear();
        if (c.secureToken) screens.world.machine.secureTokenAccounts.insert("alice");
        auto& step = showStep();
        if (c.secureToken) {
            ASSERT_TRUE(waitUntil([&] { return step.needsSecureTokenPassword(); }));
        }
        if (c.existing.isEmpty()) {
            type(step.nameField(), c.accountName);
            type(step.newPasswordField(), c.password);
            type(step.newConfirmField(), c.confirm);
            if (c.secureToken) type(step.currentPasswordField(), c.current);
        } else {
            click(step.existingRow());
            pick(step, c.existing);
            type(step.existingPasswordField(), c.password);
            type(step.existingConfirmField(), c.confirm);
        }
        click(step.nextButton());
        EXPECT_FALSE(step.progressRow()->isVisible()) << "nothing is prepared while a password is checked";
        EXPECT_EQ(step.nextButton()->label(), "Next");
        // Only the password check runs in the background; it never reaches the helper.
        screens.background.finishAll();
        drainEvents();
        EXPECT_FALSE(step.progressRow()->isVisible());
        EXPECT_EQ(model().handoffError(), c.message);
        ASSERT_NE(step.errorBar(), nullptr);
        EXPECT_TRUE(step.errorBar()->isVisible());
        EXPECT_EQ(step.errorBar()->title()->sourceText(), "Cannot continue");
        EXPECT_EQ(step.errorBar()->message()->sourceText(), c.message);
        EXPECT_EQ(step.nextButton()->label(), "Next");
        EXPECT_TRUE(screens.world.helperPrograms.calls("helper").empty());
        if (c.existing.isEmpty()) {
            EXPECT_EQ(step.nameField()->text(), c.accountName) << "typed values survive";
        }
        if (!c.existing.isEmpty()) {
            EXPECT_EQ(step.existingConfirmField()->text(), c.confirm) << "typed values survive";
        }
    }
}

TEST_F(WhosParentStepTest, PreparingShowsItsProgressThenMovesOnOrSaysWhyNot) {
    struct Case {
        const char* name;
        bool cancelled;
        bool existing;
    };
    for (const Case& c : {Case{"new account", false, false}, Case{"existing account", false, true},
                          Case{"prompt cancelled", true, false}}) {
        SCOPED_TRACE(c.name);
        screens.world.helperPrograms.probeAnswers(c.cancelled ? 1 : 0);
        if (c.cancelled) screens.world.helperPrograms.pkexecAnswers(126);
        auto& step = showStep();
        if (c.existing) {
            click(step.existingRow());
            pick(step, "dad (Administrator)");
        } else {
            type(step.nameField(), "mom");
            type(step.newPasswordField(), "secret");
            type(step.newConfirmField(), "secret");
        }
        click(step.nextButton());
        ASSERT_EQ(screens.background.held(), 1u);
        EXPECT_TRUE(step.progressRow()->isVisible());
        EXPECT_EQ(step.progressRow()->findChild<DesignLabel*>()->sourceText(), "Creating parent account\u2026");
        EXPECT_EQ(step.nextButton()->label(), "Setting up...");
        EXPECT_FALSE(step.nextButton()->isEnabled());
        EXPECT_FALSE(step.backButton()->isEnabled());

        screens.background.finishAll();
        drainEvents();
        if (c.cancelled) {
            ASSERT_NE(page(), nullptr);
            EXPECT_EQ(step.errorBar()->message()->sourceText(),
                      "Administrator permission is required to set up the parent account.");
            EXPECT_FALSE(step.progressRow()->isVisible());
            EXPECT_EQ(step.nextButton()->label(), "Next");
            EXPECT_TRUE(step.backButton()->isEnabled());
            EXPECT_EQ(step.newPasswordField()->text(), "secret");
        } else {
            EXPECT_EQ(model().parentHandoffSubstep(), ParentHandoffSubstep::signInAsParent);
            EXPECT_EQ(container->page()->objectName(), "SignInAsParentStepView");
            const auto calls = screens.world.helperPrograms.calls("helper");
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back()[0], "prepare-parent-handoff");
            EXPECT_EQ(model().activeHandoff()->parentUserName, c.existing ? "dad" : "mom");
        }
    }
}

TEST_F(WhosParentStepTest, SwitchingCardsKeepsTypedValuesAndPickingAnotherAccountClearsItsPasswords) {
    auto& step = showStep();
    type(step.nameField(), "mom");
    type(step.newPasswordField(), "one");

    click(step.existingRow());
    EXPECT_FALSE(step.createNew());
    EXPECT_TRUE(step.existingCard()->isSelected());
    EXPECT_FALSE(step.newCard()->isSelected());
    EXPECT_FALSE(step.newForm()->isVisible());
    EXPECT_TRUE(step.existingForm()->isVisible());
    EXPECT_EQ(step.existingStatus()->sourceText(), "dad is already an administrator with a password.");
    EXPECT_FALSE(step.existingPasswordBlock()->isVisible());

    pick(step, "bob (Standard)");
    EXPECT_EQ(step.existingStatus()->sourceText(),
              "bob does not have a password yet. Set one so your kid cannot sign in as an administrator.");
    EXPECT_TRUE(step.existingPasswordBlock()->isVisible());
    type(step.existingPasswordField(), "two");
    type(step.existingConfirmField(), "two");

    click(step.newRow());
    EXPECT_TRUE(step.newForm()->isVisible());
    EXPECT_EQ(step.nameField()->text(), "mom");
    EXPECT_EQ(step.newPasswordField()->text(), "one");
    click(step.existingRow());
    EXPECT_EQ(step.existingPasswordField()->text(), "two") << "switching cards keeps the other card's values";

    model().handoffError = "earlier failure";
    drainEvents();
    pick(step, "carol (Standard)");
    EXPECT_EQ(step.selectedExistingId(), "1003:carol");
    EXPECT_EQ(step.existingPasswordField()->text(), "");
    EXPECT_EQ(step.existingConfirmField()->text(), "");
    EXPECT_EQ(model().handoffError(), "");
    EXPECT_EQ(step.errorBar(), nullptr);
    EXPECT_EQ(step.nameField()->text(), "mom") << "the new-account values stay";

    model().accounts = std::vector<AccountSnapshot>{account("alice", 1000, true), account("erin", 1005, false)};
    screens.world.machine.blankPasswordAccounts.clear();
    auto& fresh = showStep();
    click(fresh.existingRow());
    EXPECT_EQ(fresh.existingStatus()->sourceText(), "erin already has a password and will be made an administrator.");
}

TEST_F(WhosParentStepTest, BackThenAReturnStartsFromTheFirstValues) {
    auto& step = showStep();
    type(step.nameField(), "mom");
    type(step.newPasswordField(), "one");
    type(step.newConfirmField(), "one");
    click(step.existingRow());
    model().handoffError = "earlier failure";
    drainEvents();

    EXPECT_EQ(step.backButton()->objectName(), "SetupBackButton");
    click(step.backButton());
    EXPECT_EQ(model().parentHandoffSubstep(), ParentHandoffSubstep::whoseAccount);
    EXPECT_EQ(model().handoffError(), "");
    EXPECT_EQ(page(), nullptr);

    model().chooseCurrentAccountIsKids();
    drainEvents();
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(page()->createNew());
    EXPECT_EQ(page()->nameField()->text(), "Parent");
    EXPECT_EQ(page()->newPasswordField()->text(), "");
    EXPECT_EQ(page()->newConfirmField()->text(), "");

    // The same after the sign-in page and back.
    model().parentHandoffSubstep = ParentHandoffSubstep::signInAsParent;
    drainEvents();
    model().parentHandoffSubstep = ParentHandoffSubstep::whosParent;
    drainEvents();
    EXPECT_EQ(page()->nameField()->text(), "Parent");
}

}  // namespace whos_parent_cases
}  // namespace norvale::app
