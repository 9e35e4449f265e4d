#include "dashboard/accounts_view.hpp"

#include <QHeaderView>
#include <QVBoxLayout>

#include "dashboard/dashboard_parts.hpp"
#include "dashboard/dashboard_table.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"

namespace norvale::app {

AccountsView::AccountsView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      table_(new DashboardTable({QStringLiteral("Account Name"), QStringLiteral("UID"), QStringLiteral("Role")})) {
    setObjectName(QStringLiteral("AccountsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = pageTitle(QStringLiteral("Local Accounts"));
    title->setContentsMargins(32, 32, 32, 32);
    column->addWidget(title);
    table_->setObjectName(QStringLiteral("AccountsTable"));
    table_->setColumnWidth(0, 260);
    table_->setColumnWidth(1, 120);
    column->addWidget(table_, 1);
    empty_ = emptyListText(QStringLiteral("No local accounts found."), emptyText_);
    column->addWidget(empty_, 1);

    showAccounts();
    observeWhileAlive(model_.accounts, this, [this](const auto&) { showAccounts(); });
}

void AccountsView::showAccounts() {
    const auto& accounts = model_.accounts();
    table_->setUpdatesEnabled(false);
    table_->setRowCount(static_cast<int>(accounts.size()));
    for (int row = 0; row < static_cast<int>(accounts.size()); ++row) {
        const AccountSnapshot& account = accounts[static_cast<std::size_t>(row)];
        auto* name = tableCell(QString::fromStdString(account.name));
        setCellSymbol(name, "person.crop.circle", DashboardColor::secondary, 32);
        table_->setItem(row, 0, name);
        table_->setItem(row, 1, tableCell(QString::number(account.uid), TextStyle::body, DashboardColor::primary,
                                          std::nullopt, true));
        table_->setItem(row, 2, account.isAdmin ? tableCell(QStringLiteral("Administrator"), TextStyle::body,
                                                            DashboardColor::red, QFont::DemiBold)
                                                : tableCell(QStringLiteral("Standard"), TextStyle::body,
                                                            DashboardColor::secondary));
    }
    table_->setUpdatesEnabled(true);
    table_->setVisible(!accounts.empty());
    empty_->setVisible(accounts.empty());
}

}  // namespace norvale::app
