// The window at its smallest, the sidebar shown: the content keeps its own minimum below the menu
// bar, and every control of every page can be reached, in sight or brought into it by a scroll bar.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>

#include <functional>
#include <string>

#include "main_window.hpp"
#include "model/testing/held_background_runner.hpp"
#include "model_world.hpp"
#include "qt_app.hpp"
#include "qt_ui_executor.hpp"
#include "screens_world.hpp"
#include "shell/shell_view.hpp"

namespace norvale::app {
namespace smallest_window_cases {

using testing::drainEvents;
using testing::qtApplication;
using Kind = contracts::MacSetupStartupRoute::Kind;

// Whether all of `control` can be seen: inside every widget around it up to `top`, except that a
// scroll area's content may lie outside its viewport as far as its shown scroll bars reach.
bool reachable(QWidget& control, QWidget& top) {
    QRect area = control.rect();
    for (QWidget* inner = &control; inner != &top; inner = inner->parentWidget()) {
        QWidget* outer = inner->parentWidget();
        auto* scroll = qobject_cast<QScrollArea*>(outer->parentWidget());
        if (scroll != nullptr && outer == scroll->viewport() && inner == scroll->widget()) {
            // A bar the area never shows scrolls nothing for the parent.
            const auto range = [](Qt::ScrollBarPolicy policy, const QScrollBar* bar) {
                return policy == Qt::ScrollBarAlwaysOff ? 0 : bar->maximum();
            };
            const QSize reach = scroll->viewport()->size() +
                                QSize(range(scroll->horizontalScrollBarPolicy(), scroll->horizontalScrollBar()),
                                      range(scroll->verticalScrollBarPolicy(), scroll->verticalScrollBar()));
            if (!QRect(QPoint(0, 0), reach).contains(area)) return false;
            area = outer->rect();
            continue;
        }
        area.translate(inner->pos());
        if (!outer->rect().contains(area)) return false;
    }
    return true;
}

class SmallestWindowTest : public ::testing::Test {
protected:
    QApplication& application = qtApplication();  // first: widgets need it
    testing::ModelWorld world;
    QtUiExecutor ui;
    testing::HeldBackgroundRunner background;
    testing::FakeWorkspace workspace;
    std::unique_ptr<AppModel> model;

    // The standard-account gate's password check, on a worker thread, ends before the world it reads.
    ~SmallestWindowTest() override { QThreadPool::globalInstance()->waitForDone(); }

    SmallestWindowTest() {
        world.machine.accounts = {{"alice", 1000, true, false, "alice"},
                                  {"bob", 1001, false, true, "bob"},
                                  {"carol", 1002, true, true, "carol"}};
        model = world.makeModel(ui, background);
    }
};

TEST_F(SmallestWindowTest, TheContentKeepsItsMinimumBelowTheMenuBar) {
    auto* shell = new ShellView(*model, workspace);
    MainWindow window(*model, shell);
    window.show();
    window.resize(1, 1);
    drainEvents();
    EXPECT_GT(window.menuBar()->height(), 0);
    EXPECT_EQ(shell->size(), QSize(800, 600));
    EXPECT_TRUE(window.rect().contains(QRect(shell->mapTo(&window, QPoint(0, 0)), shell->size())))
        << "the footer is not cut: the content lies inside the window";
}

TEST_F(SmallestWindowTest, EveryControlOfEveryPageCanBeReached) {
    namespace ms = maximum_supervision;
    struct Case {
        std::string name;
        std::function<void(AppModel&, ShellView&)> open;
    };
    std::vector<Case> cases;
    const auto step = [](int number, std::function<void(AppModel&)> state = {}) {
        return [number, state](AppModel& model, ShellView& shell) {
            if (state) state(model);
            model.startupRoute = contracts::MacSetupStartupRoute{Kind::wizard, std::nullopt};
            model.setSetupStep(number);
            shell.select(NavigationItem::setup);
        };
    };
    for (int number = 0; number <= 8; ++number) cases.push_back({"step " + std::to_string(number), step(number)});
    cases.push_back({"the pair step's waiting card",
                     step(2, [](AppModel& m) { m.pairingWait = PairingWaitScreen{"Still waiting.", false, true}; })});
    cases.push_back({"the Full Disk Access guidance",
                     step(7, [](AppModel& m) { m.maximumSupervisionPhase = ms::Phase{ms::WaitingForFullDiskAccess{}}; })});
    for (const NavigationItem page : allNavigationItems) {
        if (page == NavigationItem::setup) continue;
        cases.push_back({std::string(textValue(page)), [page](AppModel& model, ShellView& shell) {
                             model.startupRoute = contracts::MacSetupStartupRoute{Kind::home, std::nullopt};
                             shell.select(page);
                         }});
    }
    cases.push_back({"the standard-account gate", [](AppModel& model, ShellView&) {
                         model.startupRoute = contracts::MacSetupStartupRoute{Kind::needAdminSignIn, std::nullopt};
                     }});

    auto* shell = new ShellView(*model, workspace);
    MainWindow window(*model, shell);
    window.show();
    window.resize(1, 1);
    drainEvents();
    shell->setSidebarVisible(true);
    int checked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open(*model, *shell);
        drainEvents();
        ASSERT_TRUE(shell->isSidebarVisible() || shell->gate() != nullptr);
        int controls = 0;
        for (QWidget* control : shell->findChildren<QWidget*>()) {
            const bool isControl = qobject_cast<QAbstractButton*>(control) != nullptr ||
                                   qobject_cast<QLineEdit*>(control) != nullptr || qobject_cast<QComboBox*>(control) != nullptr;
            if (!isControl || !control->isVisibleTo(shell)) continue;
            ++controls;
            EXPECT_TRUE(reachable(*control, *shell))
                << "cut off: " << control->metaObject()->className() << " \""
                << (qobject_cast<QAbstractButton*>(control) ? qobject_cast<QAbstractButton*>(control)->text().toStdString()
                                                             : control->objectName().toStdString())
                << "\"";
        }
        checked += controls;
    }
    EXPECT_GT(checked, 50);
}

}  // namespace smallest_window_cases
}  // namespace norvale::app
