#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

#include "app_delegate.hpp"
#include "main_window.hpp"
#include "model_world.hpp"
#include "qt_app.hpp"
#include "qt_background_runner.hpp"
#include "qt_ui_executor.hpp"
#include "shell/shell_view.hpp"
#include "shell/workspace.hpp"

namespace norvale::app {
namespace main_window_cases {

using testing::ModelWorld;
using testing::qtApplication;
using testing::waitUntil;

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() {
        // Set up and watching a child, so the app opens on the dashboard.
        world.machine.safeguards = testing::pairedAs("dev-1");
        world.machine.safeguards.watchedAccountUids = {"1001"};
        world.helperPrograms.helperWrites("repaired\n");
        model = world.makeModel(ui, background);
        windowHolder = std::make_unique<MainWindow>(*model);
    }

    QApplication& application = qtApplication();  // first: widgets need it
    ModelWorld world;
    QtUiExecutor ui;
    QtBackgroundRunner background;  // outlives the model, so no completion runs after it
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MainWindow> windowHolder;

    MainWindow& window() const { return *windowHolder; }

    // The menus of the menu bar by title, with the texts of their items.
    std::vector<std::pair<QString, QStringList>> menus() const {
        std::vector<std::pair<QString, QStringList>> out;
        for (QAction* top : window().menuBar()->actions()) {
            QStringList items;
            if (top->menu() != nullptr) {
                for (QAction* item : top->menu()->actions()) items.push_back(item->text());
            }
            out.emplace_back(top->text(), items);
        }
        return out;
    }
};

TEST_F(MainWindowTest, HasItsTitleSizesAndTheTwoMenusOnly) {
    EXPECT_EQ(window().windowTitle(), "Norvale Vantor");
    window().show();
    QApplication::processEvents();
    // The sizes are the content's, below the menu bar.
    const int menuBar = window().menuBar()->height();
    EXPECT_GT(menuBar, 0);
    EXPECT_EQ(window().centralWidget()->size(), QSize(960, 680));
    EXPECT_EQ(window().size(), QSize(960, 680 + menuBar));
    window().resize(300, 200);
    QApplication::processEvents();
    EXPECT_EQ(window().centralWidget()->size(), QSize(800, 600)) << "never smaller than the minimum";
    EXPECT_EQ(window().minimumSize(), QSize(800, 600 + menuBar));

    EXPECT_EQ(menus(), (std::vector<std::pair<QString, QStringList>>{{"Diagnostics", {"Refresh Health"}},
                                                                      {"Management", {"Run Repair All"}}}));
    EXPECT_EQ(window().refreshHealthAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    ASSERT_NE(window().centralWidget(), nullptr);
    EXPECT_EQ(window().centralWidget()->objectName(), "placeholderContent");
}

TEST_F(MainWindowTest, RefreshHealthReadsTheHealthAgainFromTheMenuAndFromItsShortcut) {
    world.machine.findings = {"daemon_not_running"};
    const int before = world.machine.healthReads;
    window().refreshHealthAction()->trigger();
    EXPECT_EQ(world.machine.healthReads, before + 1);
    ASSERT_EQ(model->healthReport().findings.size(), 1u);

    AppDelegate::bringForward(window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    QTest::keyClick(&window(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(world.machine.healthReads, before + 2);
}

TEST_F(MainWindowTest, RunRepairAllSaysSoAtOnceThenCompletesRefreshesAndEndsTheDashboardRepair) {
    model->homeButton(SetupBeacon::HomeButton::repair);
    world.machine.findings.clear();
    world.takeBeacons();
    const int before = world.machine.healthReads;

    window().runRepairAllAction()->trigger();
    EXPECT_EQ(model->statusMessage(), "Running privileged repair\u2026");
    ASSERT_TRUE(waitUntil([&] { return model->statusMessage() == "Repair completed."; })) << model->statusMessage();
    EXPECT_EQ(world.machine.healthReads, before + 1);
    EXPECT_EQ(world.takeBeacons(), std::vector<ModelWorld::Codes>{{"a-hr-repair-ok"}});
    EXPECT_EQ(world.helperPrograms.calls("helper"), std::vector<std::vector<std::string>>{{"repair-all"}});
}

TEST_F(MainWindowTest, LaunchCentresTheWindowOnItsScreenAndBringsItToTheFront) {
    window().move(0, 0);
    AppDelegate delegate(qtApplication());
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    EXPECT_TRUE(window().isVisible());
    // Within the width of the frame the platform draws around it.
    const QPoint offCentre = window().frameGeometry().center() - window().screen()->availableGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 4) << offCentre.x() << "," << offCentre.y();
    EXPECT_EQ(QApplication::activeWindow(), &window());
}

// The window's content is the shell: its sidebar gets the window's show/hide command.
class NothingOpensWorkspace final : public Workspace {
public:
    void openUrl(const std::string&, Opened opened) override {
        if (opened) opened(false);
    }
    void openSettingsApplication() override {}
    void revealFile(const std::filesystem::path&) override {}
};

TEST_F(MainWindowTest, TheShellsSidebarIsShownAndHiddenFromTheViewMenu) {
    EXPECT_EQ(window().toggleSidebarAction(), nullptr) << "no sidebar, no command";

    model->setSetupOpen(false);  // the sidebar is not hidden for setup
    NothingOpensWorkspace workspace;
    auto* shell = new ShellView(*model, workspace);
    MainWindow withShell(*model, shell);
    ASSERT_NE(withShell.toggleSidebarAction(), nullptr);
    EXPECT_EQ(withShell.centralWidget(), shell);
    QStringList titles;
    for (QAction* top : withShell.menuBar()->actions()) titles.push_back(top->text());
    EXPECT_EQ(titles, (QStringList{"Diagnostics", "Management", "View"}));

    withShell.show();
    ASSERT_TRUE(shell->isSidebarVisible());
    withShell.toggleSidebarAction()->trigger();
    EXPECT_FALSE(shell->isSidebarVisible());
    withShell.toggleSidebarAction()->trigger();
    EXPECT_TRUE(shell->isSidebarVisible());
}

}  // namespace main_window_cases
}  // namespace norvale::app
