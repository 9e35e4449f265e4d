#include "dashboard/services_view.hpp"

#include <QVBoxLayout>

#include "dashboard/dashboard_parts.hpp"
#include "dashboard/dashboard_table.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"

namespace norvale::app {

ServicesView::ServicesView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      table_(new DashboardTable({QStringLiteral("Service Name"), QStringLiteral("Status"), QStringLiteral("Loaded"),
                                 QStringLiteral("Path")})) {
    setObjectName(QStringLiteral("ServicesView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = pageTitle(QStringLiteral("Norvale Services"));
    title->setContentsMargins(32, 32, 32, 32);
    column->addWidget(title);
    table_->setObjectName(QStringLiteral("ServicesTable"));
    table_->setColumnWidth(0, 280);
    table_->setColumnWidth(1, 110);
    table_->setColumnWidth(2, 80);
    column->addWidget(table_, 1);
    empty_ = emptyListText(QStringLiteral("No services found."), emptyText_);
    column->addWidget(empty_, 1);

    showServices();
    observeWhileAlive(model_.services, this, [this](const auto&) { showServices(); });
}

void ServicesView::showServices() {
    const auto& services = model_.services();
    table_->setIconSize(QSize(8, 8));
    table_->setRowCount(static_cast<int>(services.size()));
    for (int row = 0; row < static_cast<int>(services.size()); ++row) {
        const ServiceSnapshot& service = services[static_cast<std::size_t>(row)];
        table_->setItem(row, 0, tableCell(QString::fromStdString(service.name)));
        // Running means a process runs the service, as the health check finds it; an executable
        // that merely exists is not a running service.
        auto* status = tableCell(service.isRunning ? QStringLiteral("Running") : QStringLiteral("Stopped"));
        setCellDot(status, service.isRunning ? DashboardColor::green : DashboardColor::red, 16);
        table_->setItem(row, 1, status);
        table_->setItem(row, 2, service.isLoaded ? tableCell(QStringLiteral("Yes"))
                                                 : tableCell(QStringLiteral("No"), TextStyle::body, DashboardColor::orange));
        table_->setItem(row, 3, tableCell(QString::fromStdString(service.path)));
    }
    table_->setVisible(!services.empty());
    empty_->setVisible(services.empty());
}

}  // namespace norvale::app
