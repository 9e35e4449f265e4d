#pragma once
// The dashboard's Services page: the daemon and the agent from the latest refresh, with whether
// each runs, whether it is loaded, and where it lives; a line of text when there are none.

#include <QTableWidget>
#include <QWidget>

#include "design/dashboard_style.hpp"

namespace norvale::app {

class AppModel;

class ServicesView final : public QWidget {
    Q_OBJECT

public:
    explicit ServicesView(AppModel& model, QWidget* parent = nullptr);

    QTableWidget* table() const { return table_; }
    DashboardLabel* emptyText() const { return emptyText_; }

private:
    void showServices();

    AppModel& model_;
    QTableWidget* table_;
    QWidget* empty_;
    DashboardLabel* emptyText_;
};

}  // namespace norvale::app
