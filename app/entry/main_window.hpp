#pragma once
// The app's only window: its title and sizes, the "Diagnostics" and "Management" menus over the
// model, and the content area (the app's shell; a placeholder when none is given). Content with a
// sidebar adds a "View" menu with the sidebar's show/hide command.

#include <QMainWindow>
#include <QSize>

#include "shell/shell_view.hpp"

namespace norvale::app {

class AppModel;

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // Of the content, below the menu bar: the window is as much larger as its menu bar needs.
    static constexpr QSize minimumContentSize = ShellView::smallestSize;
    static constexpr QSize firstContentSize = ShellView::openingSize;

    // `model` must outlive the window. `content` (owned by the window from here on) fills it; none:
    // a plain placeholder.
    explicit MainWindow(AppModel& model, QWidget* content = nullptr, QWidget* parent = nullptr);

    QAction* refreshHealthAction() const { return refreshHealth_; }
    QAction* runRepairAllAction() const { return runRepairAll_; }
    // Null unless the content is the shell.
    QAction* toggleSidebarAction() const { return toggleSidebar_; }

private:
    QAction* refreshHealth_ = nullptr;
    QAction* runRepairAll_ = nullptr;
    QAction* toggleSidebar_ = nullptr;
};

}  // namespace norvale::app
