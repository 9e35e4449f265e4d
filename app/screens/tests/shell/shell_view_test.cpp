#include "shell/shell_view.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QThreadPool>

#include "design/buttons.hpp"
#include "screens_world.hpp"
#include "shell/setup_guide_page.hpp"
#include "shell/sidebar_view.hpp"
#include "support/qt_application.hpp"
#include "wizard/setup_wizard_view.hpp"

namespace norvale::app {
namespace shell_view_cases {

using testing::drainEvents;
using testing::waitUntil;
using Route = contracts::MacSetupStartupRoute;
using Kind = Route::Kind;

contracts::VantorSetupHandoff someHandoff() {
    return contracts::VantorSetupHandoff::make("parent", 1002, "kid", 1001, true, false, "",
                                               contracts::Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}});
}

class ShellViewTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;

    // The standard-account gate's password check, on a worker thread, ends before the world it reads.
    ~ShellViewTest() override { QThreadPool::globalInstance()->waitForDone(); }

    AppModel& model() { return screens.model(); }

    // The shell in a window of the opening size, shown.
    ShellView& showShell() {
        shell = std::make_unique<ShellView>(model(), screens.workspace);
        shell->resize(960, 680);
        shell->show();
        drainEvents();
        return *shell;
    }

    QString pageName() const { return shell->page() != nullptr ? shell->page()->objectName() : QString(); }
    // The guide's content, when the setup page is shown.
    QString guideContent() const {
        auto* guide = qobject_cast<SetupGuidePage*>(shell->page());
        return guide != nullptr ? guide->content()->objectName() : QString();
    }

    std::unique_ptr<ShellView> shell;
};

TEST_F(ShellViewTest, EachRouteShowsItsGateOrTheTwoColumns) {
    struct Case {
        Route route;
        const char* gate;  // empty: the two columns
    };
    const Case cases[] = {
        {{Kind::waitingForParent, someHandoff()}, "WaitingForParentGateView"},
        {{Kind::needAdminSignIn, std::nullopt}, "StandardAccountGateView"},
        {{Kind::resumeAsParent, someHandoff()}, ""},
        {{Kind::wizard, std::nullopt}, ""},
        {{Kind::home, std::nullopt}, ""},
    };
    showShell();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gate);
        model().startupRoute = c.route;
        drainEvents();
        if (c.gate[0] != '\0') {
            ASSERT_NE(shell->gate(), nullptr);
            EXPECT_EQ(shell->gate()->objectName(), c.gate);
            EXPECT_TRUE(shell->gate()->isVisible());
            EXPECT_FALSE(shell->twoColumns()->isVisible()) << "a gate has no sidebar";
        } else {
            EXPECT_EQ(shell->gate(), nullptr);
            EXPECT_TRUE(shell->twoColumns()->isVisible());
            EXPECT_EQ(pageName(), "SetupGuidePage");
        }
    }
}

TEST_F(ShellViewTest, TheSidebarHidesOnceAfterShowingWhileSetupIsOpenAndStaysOnHome) {
    model().startupRoute = Route{Kind::home, std::nullopt};
    model().setSetupOpen(false);
    showShell();
    EXPECT_TRUE(shell->isSidebarVisible());
    EXPECT_EQ(shell->selection(), NavigationItem::setup) << "every route starts on the setup guide";
    shell.reset();

    model().startupRoute = Route{Kind::wizard, std::nullopt};
    model().setSetupOpen(true);
    shell = std::make_unique<ShellView>(model(), screens.workspace);
    shell->show();
    EXPECT_TRUE(shell->isSidebarVisible()) << "the collapse waits for the showing to end";
    ASSERT_TRUE(waitUntil([&] { return !shell->isSidebarVisible(); }));

    // Shown again by the parent, the sidebar stays when the columns come back after a gate.
    shell->toggleSidebar();
    model().startupRoute = Route{Kind::needAdminSignIn, std::nullopt};
    drainEvents();
    model().startupRoute = Route{Kind::wizard, std::nullopt};
    drainEvents();
    EXPECT_TRUE(shell->isSidebarVisible());
}

TEST_F(ShellViewTest, TheColumnsAndTheGuideEachRefreshHealthWhenTheyComeIntoView) {
    model().startupRoute = Route{Kind::waitingForParent, someHandoff()};
    model().setSetupOpen(true);
    const int before = screens.world.machine.healthReads;
    showShell();
    EXPECT_EQ(screens.world.machine.healthReads, before) << "a gate refreshes nothing";

    model().startupRoute = Route{Kind::wizard, std::nullopt};
    drainEvents();
    EXPECT_EQ(screens.world.machine.healthReads, before + 2) << "the columns once, the setup guide once";
    ASSERT_TRUE(waitUntil([&] { return !shell->isSidebarVisible(); }));

    shell->toggleSidebar();
    shell->select(NavigationItem::repair);
    model().startupRoute = Route{Kind::needAdminSignIn, std::nullopt};
    drainEvents();
    model().startupRoute = Route{Kind::wizard, std::nullopt};
    drainEvents();
    EXPECT_EQ(screens.world.machine.healthReads, before + 3);
    EXPECT_EQ(shell->selection(), NavigationItem::repair) << "the page chosen before the gate";
    EXPECT_EQ(pageName(), "RepairView");
    EXPECT_TRUE(shell->isSidebarVisible()) << "hidden only the first time";
}

TEST_F(ShellViewTest, OnlyADirectMoveFromTheGuideIsReportedAsLeavingIt) {
    model().startupRoute = Route{Kind::wizard, std::nullopt};
    model().setSetupOpen(true);
    showShell();
    screens.world.takeBeacons();

    shell->select(NavigationItem::overview);
    EXPECT_EQ(screens.world.takeBeacons(), (std::vector<std::vector<std::string>>{{"a-sb-welcome-overview"}}));
    EXPECT_EQ(pageName(), "OverviewView");

    shell->select(NavigationItem::findings);
    shell->select(NavigationItem::setup);
    shell->select(std::nullopt);
    EXPECT_EQ(pageName(), "EmptySelection");
    auto* empty = qobject_cast<QLabel*>(shell->page());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), "Select an item from the sidebar");
    shell->select(NavigationItem::accounts);
    EXPECT_TRUE(screens.world.takeBeacons().empty()) << "no move went straight from the guide to a page";

    shell->select(NavigationItem::setup);
    shell->select(NavigationItem::settings);
    EXPECT_EQ(screens.world.takeBeacons(), (std::vector<std::vector<std::string>>{{"a-sb-welcome-settings"}}));
}

TEST_F(ShellViewTest, ClickingARowInTheSidebarChoosesItsPage) {
    showShell();
    SidebarView* sidebar = shell->sidebar();
    const QRect row = sidebar->visualItemRect(sidebar->rowOf(NavigationItem::services));
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(shell->selection(), NavigationItem::services);
    EXPECT_EQ(pageName(), "ServicesView");
}

TEST_F(ShellViewTest, TheFindingsBadgeFollowsEachRefresh) {
    showShell();
    EXPECT_EQ(shell->sidebar()->findingsBadge(), "");
    screens.world.machine.findings = {"daemon_not_running", "socket_unreachable"};
    model().refreshHealth();
    EXPECT_EQ(shell->sidebar()->findingsBadge(), "2");
    screens.world.machine.findings.clear();
    model().refreshHealth();
    EXPECT_EQ(shell->sidebar()->findingsBadge(), "") << "no badge for no findings";
}

TEST_F(ShellViewTest, FinishingChoosesOverviewAndBringsTheSidebarBack) {
    model().startupRoute = Route{Kind::wizard, std::nullopt};
    model().setSetupOpen(true);
    screens.pair();
    model().setSetupStep(8);
    showShell();
    ASSERT_TRUE(waitUntil([&] { return !shell->isSidebarVisible(); }));
    screens.world.takeBeacons();

    auto* finish = shell->findChild<VantorButton*>("SetupFinishButton");
    ASSERT_NE(finish, nullptr);
    QTest::mouseClick(finish, Qt::LeftButton);
    drainEvents();

    EXPECT_FALSE(model().setupOpen());
    EXPECT_EQ(shell->selection(), NavigationItem::overview);
    EXPECT_EQ(pageName(), "OverviewView");
    EXPECT_TRUE(shell->isSidebarVisible());
    for (const auto& codes : screens.world.takeBeacons()) {
        for (const auto& code : codes) EXPECT_FALSE(code.starts_with("a-sb-")) << "setup was closed first";
    }
}

TEST_F(ShellViewTest, TheGuideShowsTheRecapWhileTheModelAsksForIt) {
    model().showWelcomeBackRecap = true;
    showShell();
    EXPECT_EQ(guideContent(), "WelcomeBackRecapView");
    model().showWelcomeBackRecap = false;
    drainEvents();
    EXPECT_EQ(guideContent(), "SetupWizardView");
}

TEST(NavigationItems, TextValuesGoBothWays) {
    const std::vector<std::string_view> texts{"setup", "overview", "findings", "accounts", "services", "repair", "settings"};
    ASSERT_EQ(texts.size(), allNavigationItems.size());
    for (std::size_t index = 0; index < texts.size(); ++index) {
        EXPECT_EQ(textValue(allNavigationItems[index]), texts[index]);
        EXPECT_EQ(navigationItemFromText(texts[index]), allNavigationItems[index]);
    }
    for (const std::string_view other : {"", "Setup", "home", "overview "}) EXPECT_FALSE(navigationItemFromText(other));
}

}  // namespace shell_view_cases
}  // namespace norvale::app
