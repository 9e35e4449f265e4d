#pragma once
// The dashboard's Accounts page: the computer's local accounts from the latest refresh, as a table
// of name, uid and role; a line of text when there are none.

#include <QTableWidget>
#include <QWidget>

#include "design/dashboard_style.hpp"

namespace norvale::app {

class AppModel;

class AccountsView final : public QWidget {
    Q_OBJECT

public:
    explicit AccountsView(AppModel& model, QWidget* parent = nullptr);

    QTableWidget* table() const { return table_; }
    DashboardLabel* emptyText() const { return emptyText_; }

private:
    void showAccounts();

    AppModel& model_;
    QTableWidget* table_;
    QWidget* empty_;
    DashboardLabel* emptyText_;
};

}  // namespace norvale::app
