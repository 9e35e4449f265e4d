#include "wizard/child_accounts_step_view.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>

#include "design/badges.hpp"
#include "design/buttons.hpp"
#include "design/info_bar.hpp"
#include "design/text.hpp"
#include "screens_world.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace child_accounts_step_cases {

using testing::drainEvents;
using Bar = ChildAccountsStepView::StatusBar;
using Words = std::vector<std::string>;

class ChildAccountsStepTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    // alice runs the app; bob is a standard account, carol an administrator.
    void SetUp() override {
        screens.world.machine.accounts = {{"alice", 1000, true, false, "alice"},
                                          {"bob", 1001, false, false, "bob"},
                                          {"carol", 1002, true, false, "carol"}};
        screens.world.machine.admins = {"root", "alice", "carol"};
    }

    AppModel& model() { return screens.model(); }

    ChildAccountsStepView& showStep() {
        step = std::make_unique<ChildAccountsStepView>(ScreenContext{model(), screens.workspace});
        step->resize(680, 600);
        step->show();
        drainEvents();
        return *step;
    }

    ChildAccountRow& row(const std::string& name) {
        ChildAccountRow* found = step->row(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
    }

    std::vector<std::string> savedWatchedUids() const {
        const contracts::VantorSafeguardStore store(screens.world.safeguardLocations);
        return store.load(screens.world.safeguardLocations.systemFile).watchedAccountUids;
    }

    QString statusTitle() const {
        return step->statusBarView() == nullptr ? QString() : step->statusBarView()->title()->sourceText();
    }

    std::unique_ptr<ChildAccountsStepView> step;
};

TEST_F(ChildAccountsStepTest, TicksAreSavedAndTheStatusBarFollowsUntilTheAdministratorIsDemoted) {
    showStep();
    ASSERT_EQ(step->rows().size(), 2u) << "the account running the app is never listed";
    EXPECT_EQ(step->rows()[0]->name(), "bob");
    EXPECT_EQ(step->rows()[1]->name(), "carol");
    EXPECT_EQ(row("bob").roleBadge()->text(), "Standard User");
    EXPECT_EQ(row("carol").roleBadge()->text(), "Admin");
    EXPECT_FALSE(step->emptyText()->isVisible());
    EXPECT_EQ(step->statusBar(), Bar::selectChildren);
    EXPECT_EQ(statusTitle(), "Select child accounts");

    ChildAccountRow* bob = &row("bob");
    click(bob->checkBox());
    EXPECT_EQ(step->rows()[0], bob) << "the row is updated in place";
    EXPECT_TRUE(bob->checkBox()->isChecked());
    EXPECT_EQ(savedWatchedUids(), (Words{"1001"}));
    EXPECT_EQ(statusTitle(), "Standard Users Verified");

    click(row("carol").checkBox());
    EXPECT_EQ(savedWatchedUids(), (Words{"1001", "1002"}));
    ASSERT_EQ(step->statusBar(), Bar::adminChild);
    EXPECT_EQ(statusTitle(), "Standard-user role needed");
    ASSERT_NE(step->statusBarView()->actionButton(), nullptr);
    EXPECT_EQ(step->statusBarView()->actionButton()->label(), "Make Standard User");

    click(step->statusBarView()->actionButton());
    ASSERT_EQ(screens.background.held(), 1u);
    EXPECT_EQ(statusTitle(), "Standard-user role needed") << "the bar waits for the refresh";
    // The helper turns carol into a standard account; the refresh after it sees that.
    screens.world.machine.accounts[2].isAdmin = false;
    screens.background.finishAll();
    drainEvents();
    const auto runs = screens.world.helperPrograms.calls("helper");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back(), (Words{"demote-admin", "carol"}));
    EXPECT_EQ(statusTitle(), "Standard Users Verified");
    EXPECT_EQ(row("carol").roleBadge()->text(), "Standard User");
    EXPECT_TRUE(row("carol").checkBox()->isChecked()) << "the refresh keeps the ticks";

    click(row("carol").checkBox());
    click(row("bob").checkBox());
    EXPECT_EQ(savedWatchedUids(), Words{});
    EXPECT_EQ(statusTitle(), "Select child accounts");
}

TEST_F(ChildAccountsStepTest, TypingANicknameKeepsFocusWhileTheListIsPublishedAgain) {
    showStep();
    QLineEdit* field = row("bob").nicknameField();
    EXPECT_EQ(field->text(), "bob");
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "Sammy");
    drainEvents();
    EXPECT_EQ(model().accounts()[1].childNickname, "Sammy");
    EXPECT_EQ(field->text(), "Sammy");
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->cursorPosition(), 5);
    EXPECT_FALSE(row("bob").checkBox()->isChecked()) << "a nickname does not tick the row";

    // Another row's change republishes the whole list while bob's field is being typed in.
    field->setCursorPosition(2);
    model().toggleChildAccount("carol");
    drainEvents();
    EXPECT_EQ(step->row("bob")->nicknameField(), field);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_EQ(field->text(), "Sammy");

    model().setChildNickname("bob", "Sam");
    EXPECT_EQ(field->text(), "Sam") << "the field shows the model's value";
}

TEST_F(ChildAccountsStepTest, OnlyTheParentListedHandOffBannerAndAddAccount) {
    screens.world.machine.accounts.resize(1);
    showStep();
    EXPECT_TRUE(step->rows().empty());
    EXPECT_TRUE(step->emptyText()->isVisible());
    EXPECT_EQ(statusTitle(), "Select child accounts");
    EXPECT_EQ(step->handoffBanner(), nullptr);

    // The account running the app, marked, is neither listed nor counted.
    model().toggleChildAccount("alice");
    drainEvents();
    EXPECT_TRUE(step->rows().empty());
    EXPECT_EQ(statusTitle(), "Select child accounts");

    model().resumedFromParentHandoff = true;
    drainEvents();
    EXPECT_EQ(step->handoffBanner(), nullptr) << "no banner without a hand-off record";
    model().activeHandoff =
        contracts::VantorSetupHandoff::make("alice", 1000, "dana", 1003, false, false, "", screens.world.clock.now());
    drainEvents();
    ASSERT_NE(step->handoffBanner(), nullptr);
    EXPECT_TRUE(step->handoffBanner()->isVisible());
    EXPECT_EQ(step->handoffBanner()->title()->sourceText(), "Welcome back, alice");
    EXPECT_EQ(step->handoffBanner()->message()->sourceText(),
              "dana is pre-selected below and will be changed from Administrator to Standard when you turn on supervision.");

    screens.workspace.refused.insert(std::string(usersAndGroupsSettingsLink));
    click(step->addAccountButton());
    EXPECT_EQ(screens.workspace.openedUrls, (Words{std::string(usersAndGroupsSettingsLink)}));
    EXPECT_EQ(screens.workspace.settingsApplicationOpens, 1) << "the settings program when the link is refused";
}

TEST_F(ChildAccountsStepTest, ASaveThatKeptNothingShowsItsBarAndTheTickStays) {
    // Both files would go under a regular file, until it is replaced by a folder.
    const auto blocker = screens.world.folder.write("blocker", "");
    screens.world.safeguardLocations = {.systemFile = (blocker / "system.json").string(), .userFile = blocker / "user.json"};
    showStep();
    model().statusMessage = "Repair failed: helper exited with status 1";
    drainEvents();
    EXPECT_EQ(step->saveErrorBar(), nullptr) << "a repair's message is not this step's";

    click(row("bob").checkBox());
    ASSERT_NE(step->saveErrorBar(), nullptr);
    EXPECT_TRUE(step->saveErrorBar()->isVisible());
    EXPECT_EQ(step->saveErrorBar()->severity(), InfoBarSeverity::error);
    const QString title = step->saveErrorBar()->title()->sourceText();
    EXPECT_TRUE(title.startsWith("Could not save the safeguard settings: ")) << title.toStdString();
    EXPECT_GT(title.size(), QString("Could not save the safeguard settings: ").size());
    EXPECT_TRUE(row("bob").checkBox()->isChecked());
    EXPECT_EQ(statusTitle(), "Standard Users Verified");

    std::filesystem::remove(blocker);
    std::filesystem::create_directory(blocker);
    click(row("carol").checkBox());
    EXPECT_EQ(step->saveErrorBar(), nullptr);
}

}  // namespace child_accounts_step_cases
}  // namespace norvale::app
