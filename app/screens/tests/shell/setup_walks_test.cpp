// Setup walked end to end through the window, as a parent clicks it: the model is the real one
// over a made-up machine, so each click reaches the same operations the app runs.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <iterator>

#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/text.hpp"
#include "handoff/sign_in_as_parent_step_view.hpp"
#include "handoff/welcome_back_recap_view.hpp"
#include "handoff/whos_parent_step_view.hpp"
#include "handoff/whose_account_step_view.hpp"
#include "screens_world.hpp"
#include "shell/setup_guide_page.hpp"
#include "shell/shell_view.hpp"
#include "support/qt_application.hpp"
#include "wizard/pair_mac_step_view.hpp"
#include "wizard/setup_wizard_view.hpp"

namespace norvale::app {
namespace setup_walk_cases {

using testing::drainEvents;
using testing::waitUntil;

AccountSnapshot account(std::string name, std::uint32_t uid, bool admin) {
    AccountSnapshot snapshot;
    snapshot.name = std::move(name);
    snapshot.uid = uid;
    snapshot.isAdmin = admin;
    return snapshot;
}

// One computer's app: a world, its model and the window's shell over it.
struct Window {
    testing::ScreensWorld screens;
    std::unique_ptr<ShellView> shell;

    AppModel& model() { return screens.model(); }
    void open() {
        shell = std::make_unique<ShellView>(model(), screens.workspace);
        shell->resize(960, 680);
        shell->show();
        drainEvents();
    }
    // Every background run, and those they start, until nothing is left.
    void settle() {
        for (int round = 0; round < 20 && screens.background.held() > 0; ++round) {
            screens.background.finishAll();
            drainEvents();
        }
    }
    QWidget* guideContent() const {
        auto* guide = qobject_cast<SetupGuidePage*>(shell->page());
        return guide != nullptr ? guide->content() : nullptr;
    }
    SetupWizardView* wizard() const { return qobject_cast<SetupWizardView*>(guideContent()); }
    // The shown button that carries `identifier`.
    VantorButton* button(const QString& identifier) const {
        for (auto* candidate : shell->findChildren<VantorButton*>(identifier)) {
            if (candidate->isVisible()) return candidate;
        }
        return nullptr;
    }
    // Every beacon code sent so far, in order.
    std::vector<std::string> codes() const {
        std::vector<std::string> all;
        for (const auto& beacon : screens.world.beacons) all.insert(all.end(), beacon.begin(), beacon.end());
        return all;
    }
};

class SetupWalksTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    Window first;

    ~SetupWalksTest() override {
        // Account loads and password checks on worker threads end before the worlds they read.
        QThreadPool::globalInstance()->waitForDone();
        first.shell.reset();
        if (second) second->shell.reset();
        drainEvents();
    }

    void click(QWidget* target) {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString();
        ASSERT_TRUE(target->isEnabled()) << target->objectName().toStdString();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        drainEvents();
    }

    std::unique_ptr<Window> second;
};

bool sent(const std::vector<std::string>& codes, const std::string& code) {
    return std::ranges::find(codes, code) != codes.end();
}

TEST_F(SetupWalksTest, AnAdministratorOnANewComputerWalksFromWelcomeToTheOverview) {
    first.screens.world.machine.accounts = {account("alice", 1000, true), account("sam", 1001, false)};
    first.screens.world.helperPairs();
    first.open();
    ASSERT_NE(first.wizard(), nullptr);
    EXPECT_EQ(first.model().setupStep(), 0);

    click(first.button(QStringLiteral("SetupNextButton")));
    ASSERT_EQ(first.model().setupStep(), 1);
    auto* whose = first.shell->findChild<WhoseAccountStepView*>();
    ASSERT_NE(whose, nullptr);
    click(whose->parentCard());
    ASSERT_EQ(first.model().setupStep(), 2) << "\"This is my account\" leads on to pairing";

    auto* pair = qobject_cast<PairMacStepView*>(first.wizard()->stepView());
    ASSERT_NE(pair, nullptr);
    pair->codeField()->setFocus();
    QTest::keyClicks(pair->codeField(), "123456");
    click(pair->pairButton());
    first.settle();
    ASSERT_TRUE(waitUntil([&] {
        first.settle();
        return first.model().isPaired();
    }));

    for (int step = 2; step < 8; ++step) {
        SCOPED_TRACE(step);
        if (step == 3) {
            // sam is ticked as the child.
            auto* box = first.shell->findChild<QCheckBox*>(QStringLiteral("ChildAccountCheckBox"));
            click(box);
            ASSERT_TRUE(box->isChecked());
        }
        if (step == 7) {
            click(first.button(QStringLiteral("TurnOnStandardSupervisionButton")));
            first.settle();
            EXPECT_EQ(first.model().activationMessage(), "Norvale Vantor safeguards are now active on this Mac.");
            EXPECT_EQ(first.model().safeguards().watchedAccountUids, (std::vector<std::string>{"1001"}));
        }
        click(first.button(QStringLiteral("SetupNextButton")));
        first.settle();
        ASSERT_EQ(first.model().setupStep(), step + 1);
    }
    click(first.button(QStringLiteral("SetupFinishButton")));
    first.settle();
    EXPECT_EQ(first.shell->selection(), NavigationItem::overview);
    EXPECT_TRUE(first.shell->isSidebarVisible());

    // Each step reported as it came into view, in order, then the finish.
    const auto codes = first.codes();
    std::vector<std::string> screens;
    std::ranges::copy_if(codes, std::back_inserter(screens), [](const std::string& code) { return code.starts_with("a-s-"); });
    EXPECT_EQ(screens, (std::vector<std::string>{"a-s-parent", "a-s-pair", "a-s-kids", "a-s-web-monitoring", "a-s-lumisk",
                                                 "a-s-timezone", "a-s-activate", "a-s-done"}));
    EXPECT_TRUE(sent(codes, "a-ao-self-a")) << "the answer on the whose-account page";
    EXPECT_TRUE(sent(codes, "a-f"));
}

TEST_F(SetupWalksTest, AChildsAdministratorAccountHandsSetupToANewParentAccount) {
    // sam, the child, runs the app in an administrator account.
    auto& machine = first.screens.world.machine;
    machine.userName = "sam";
    machine.uid = 1001;
    machine.admins = {"root", "sam"};
    machine.accounts = {account("sam", 1001, true)};
    first.model().accounts = machine.accounts;
    first.open();

    click(first.button(QStringLiteral("SetupNextButton")));
    auto* whose = first.shell->findChild<WhoseAccountStepView*>();
    ASSERT_NE(whose, nullptr);
    click(whose->kidCard());
    ASSERT_EQ(first.model().parentHandoffSubstep(), ParentHandoffSubstep::whosParent);
    auto* whosParent = first.shell->findChild<WhosParentStepView*>();
    ASSERT_NE(whosParent, nullptr);
    EXPECT_EQ(whosParent->nameField()->text(), "Parent");
    QTest::keyClicks(whosParent->newPasswordField(), "tulip-42");
    QTest::keyClicks(whosParent->newConfirmField(), "tulip-42");
    click(whosParent->nextButton());
    first.settle();

    ASSERT_EQ(first.model().parentHandoffSubstep(), ParentHandoffSubstep::signInAsParent);
    drainEvents();
    auto* signIn = first.shell->findChild<SignInAsParentStepView*>();
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(signIn->rows()[0]->sourceText(), "**Log out of sam.** Use Log Out, not Switch User.");
    EXPECT_EQ(signIn->rows()[1]->sourceText(), "**Sign in as Parent** with the password you just set.");
    const auto record = first.model().activeHandoff();
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(sent(first.codes(), "a-s-sign-in-parent"));

    // Later, the parent signs in to the new account; the app there finds the first one's record.
    second = std::make_unique<Window>();
    auto& parentMachine = second->screens.world.machine;
    parentMachine.userName = record->parentUserName;
    parentMachine.uid = record->parentUid;
    parentMachine.admins = {"root", "sam", record->parentUserName};
    parentMachine.handoff = record;
    parentMachine.accounts = {account("sam", 1001, true), account(record->parentUserName, record->parentUid, true)};
    second->screens.world.helperPairs();
    second->open();
    auto* recap = qobject_cast<WelcomeBackRecapView*>(second->guideContent());
    ASSERT_NE(recap, nullptr) << "the recap greets the parent";
    click(recap->continueButton());
    second->settle();
    ASSERT_NE(second->wizard(), nullptr);
    EXPECT_EQ(second->model().setupStep(), 2);
    EXPECT_NE(qobject_cast<PairMacStepView*>(second->wizard()->stepView()), nullptr);
    // The child's account is already ticked when the child accounts step comes.
    EXPECT_EQ(second->model().safeguards().watchedAccountUids, (std::vector<std::string>{"1001"}));
    auto* pair = qobject_cast<PairMacStepView*>(second->wizard()->stepView());
    pair->codeField()->setFocus();
    QTest::keyClicks(pair->codeField(), "123456");
    click(pair->pairButton());
    ASSERT_TRUE(waitUntil([&] {
        second->settle();
        return second->model().isPaired();
    }));
    click(second->button(QStringLiteral("SetupNextButton")));
    second->settle();
    ASSERT_EQ(second->model().setupStep(), 3);
    auto* box = second->shell->findChild<QCheckBox*>(QStringLiteral("ChildAccountCheckBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
}

}  // namespace setup_walk_cases
}  // namespace norvale::app
