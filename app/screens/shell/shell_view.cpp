#include "shell/shell_view.hpp"

#include <QSplitter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "design/dashboard_style.hpp"
#include "design/fonts.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"
#include "shell/show_watcher.hpp"
#include "shell/sidebar_view.hpp"

namespace norvale::app {

namespace {

using RouteKind = contracts::MacSetupStartupRoute::Kind;

bool isGate(RouteKind kind) { return kind == RouteKind::waitingForParent || kind == RouteKind::needAdminSignIn; }

QWidget* emptySelectionView() {
    // In the secondary text colour, taken again when the scheme changes.
    auto* label = new DashboardLabel(QStringLiteral("Select an item from the sidebar"), TextStyle::body,
                                     DashboardColor::secondary);
    label->setObjectName(QStringLiteral("EmptySelection"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(designFont(22));
    return label;
}

// Takes `widget` off the screen; it goes later, as a click inside it may be what brought this about.
void retire(QWidget* widget) {
    if (widget == nullptr) return;
    widget->hide();
    widget->deleteLater();
}

}  // namespace

ShellView::ShellView(AppModel& model, Workspace& workspace, QWidget* parent)
    : QWidget(parent), context_{model, workspace} {
    setObjectName(QStringLiteral("ShellView"));
    setMinimumSize(smallestSize);
    stack_ = new QStackedLayout(this);

    gateHolder_ = new QWidget();
    gateHolder_->setObjectName(QStringLiteral("GateHolder"));
    new QVBoxLayout(gateHolder_);
    gateHolder_->layout()->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(gateHolder_);

    columns_ = new QSplitter(Qt::Horizontal);
    columns_->setObjectName(QStringLiteral("TwoColumns"));
    columns_->setChildrenCollapsible(false);
    sidebar_ = new SidebarView();
    columns_->addWidget(sidebar_);
    pageArea_ = new QWidget();
    pageArea_->setObjectName(QStringLiteral("PageArea"));
    pageArea_->setBackgroundRole(QPalette::Base);
    pageArea_->setAutoFillBackground(true);
    new QVBoxLayout(pageArea_);
    pageArea_->layout()->setContentsMargins(0, 0, 0, 0);
    columns_->addWidget(pageArea_);
    columns_->setStretchFactor(0, 0);
    columns_->setStretchFactor(1, 1);
    columns_->setSizes({220, 740});
    stack_->addWidget(columns_);

    sidebar_->select(NavigationItem::setup);
    sidebar_->setFindingsCount(model.healthReport().findings.size());
    sidebar_->onSelectionChanged([this](std::optional<NavigationItem> item) { selectionChanged(item); });
    showPage();

    new ShowWatcher(columns_, [this] { twoColumnsCameIntoView(); });
    observeWhileAlive(model.startupRoute, this, [this](const auto&) { followRoute(); });
    observeWhileAlive(model.healthReport, this, [this](const contracts::VantorHealthReport& report) {
        sidebar_->setFindingsCount(report.findings.size());
    });
    followRoute();
}

std::optional<NavigationItem> ShellView::selection() const { return sidebar_->selection(); }

void ShellView::select(std::optional<NavigationItem> item) { sidebar_->select(item); }

bool ShellView::isSidebarVisible() const { return !sidebar_->isHidden(); }

void ShellView::setSidebarVisible(bool visible) { sidebar_->setVisible(visible); }

void ShellView::toggleSidebar() { setSidebarVisible(!isSidebarVisible()); }

QWidget* ShellView::gate() const { return stack_->currentWidget() == gateHolder_ ? gate_ : nullptr; }

QWidget* ShellView::twoColumns() const { return columns_; }

void ShellView::followRoute() {
    const auto& route = context_.model.startupRoute();
    retire(gate_);
    gate_ = nullptr;
    if (isGate(route.kind)) {
        gate_ = makeGate(route, context_);
        gateHolder_->layout()->addWidget(gate_);
        stack_->setCurrentWidget(gateHolder_);
    } else {
        // The page chosen before a gate is still chosen when the columns come back.
        stack_->setCurrentWidget(columns_);
    }
}

void ShellView::twoColumnsCameIntoView() {
    context_.model.refreshHealth();
    if (didApplyInitialSidebar_) return;
    didApplyInitialSidebar_ = true;
    // Setup opens without the sidebar; the change waits for the update that brought the columns
    // into view to end.
    if (context_.model.setupOpen()) QTimer::singleShot(0, this, [this] { setSidebarVisible(false); });
}

void ShellView::selectionChanged(std::optional<NavigationItem> selection) {
    // Only a direct move from the setup guide to another page counts as leaving it.
    if (shown_ == NavigationItem::setup && selection && *selection != NavigationItem::setup) {
        context_.model.leftSetup(textValue(*selection));
    }
    shown_ = selection;
    showPage();
}

void ShellView::showPage() {
    retire(page_);
    const auto item = sidebar_->selection();
    page_ = item ? makePage(*item, context_, [this] { finishSetup(); }) : emptySelectionView();
    pageArea_->layout()->addWidget(page_);
}

void ShellView::finishSetup() {
    context_.model.finishSetup();
    select(NavigationItem::overview);
    setSidebarVisible(true);
}

}  // namespace norvale::app
