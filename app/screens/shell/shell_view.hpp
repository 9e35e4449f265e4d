#pragma once
// The content of the app's window. By the model's start-up route it shows a gate that fills the
// window, or the two columns: the sidebar of pages and the chosen page. It tells the model when the
// parent leaves the setup guide for another page, hides the sidebar once while setup is open, and
// brings it back together with the Overview page when setup is finished. Apart from that view
// state everything it shows comes from the model.

#include <QSize>
#include <QWidget>

#include <optional>

#include "shell/navigation_item.hpp"
#include "shell/shell_routes.hpp"

class QSplitter;
class QStackedLayout;

namespace norvale::app {

class SidebarView;

class ShellView final : public QWidget {
    Q_OBJECT

public:
    // The window's content at its opening size, and the least it ever gets.
    static constexpr QSize openingSize{960, 680};
    static constexpr QSize smallestSize{800, 600};

    // `model` and `workspace` must outlive the view.
    ShellView(AppModel& model, Workspace& workspace, QWidget* parent = nullptr);

    std::optional<NavigationItem> selection() const;
    // Chooses a page as the parent would in the sidebar; none clears the selection.
    void select(std::optional<NavigationItem> item);

    bool isSidebarVisible() const;
    void setSidebarVisible(bool visible);
    // The window's sidebar command.
    void toggleSidebar();

    // Setup's end, as the wizard's Finish Setup calls it: the model closes the guide, Overview is
    // chosen and the sidebar comes back.
    void finishSetup();

    // The gate filling the window; null while the two columns show.
    QWidget* gate() const;
    // The page shown beside the sidebar (the empty-selection text when nothing is chosen).
    QWidget* page() const { return page_; }
    // What holds the page, beside the sidebar.
    QWidget* pageArea() const { return pageArea_; }
    SidebarView* sidebar() const { return sidebar_; }
    QWidget* twoColumns() const;

private:
    void followRoute();
    void twoColumnsCameIntoView();
    void selectionChanged(std::optional<NavigationItem> selection);
    void showPage();

    ScreenContext context_;
    QStackedLayout* stack_;
    QWidget* gateHolder_;
    QWidget* gate_ = nullptr;
    QSplitter* columns_;
    SidebarView* sidebar_;
    QWidget* pageArea_;
    QWidget* page_ = nullptr;
    std::optional<NavigationItem> shown_ = NavigationItem::setup;
    bool didApplyInitialSidebar_ = false;
};

}  // namespace norvale::app
