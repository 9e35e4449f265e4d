#include "main_window.hpp"

#include <QAction>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "model/app_model.hpp"
#include "shell/shell_view.hpp"

namespace norvale::app {

MainWindow::MainWindow(AppModel& model, QWidget* content, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Norvale Vantor"));
    if (content == nullptr) {
        content = new QWidget;
        content->setObjectName(QStringLiteral("placeholderContent"));
    }
    // The window's own minimum is left to its layout, which adds the menu bar (when it sits in
    // the window) to the content's minimum.
    content->setMinimumSize(content->minimumSize().expandedTo(minimumContentSize));
    setCentralWidget(content);

    // One window for the whole app, so there is no File menu with a "New" item.
    QMenu* diagnostics = menuBar()->addMenu(QStringLiteral("Diagnostics"));
    refreshHealth_ = diagnostics->addAction(QStringLiteral("Refresh Health"));
    refreshHealth_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(refreshHealth_, &QAction::triggered, this, [&model] { model.refreshHealth(); });

    QMenu* management = menuBar()->addMenu(QStringLiteral("Management"));
    runRepairAll_ = management->addAction(QStringLiteral("Run Repair All"));
    connect(runRepairAll_, &QAction::triggered, this, [&model] { model.runSetupRepair(); });

    // The sidebar's own command, for content that has a sidebar.
    if (auto* shell = qobject_cast<ShellView*>(content)) {
        QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
        toggleSidebar_ = view->addAction(QStringLiteral("Toggle Sidebar"));
        toggleSidebar_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
        connect(toggleSidebar_, &QAction::triggered, shell, &ShellView::toggleSidebar);
    }

    // The content opens at its first size, the window around it as much larger as its minimum is.
    layout()->activate();
    resize(firstContentSize + (minimumSize() - content->minimumSize()));
}

}  // namespace norvale::app
