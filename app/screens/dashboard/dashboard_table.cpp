#include "dashboard/dashboard_table.hpp"

#include <QHeaderView>
#include <QVBoxLayout>

namespace norvale::app {

QTableWidget* dashboardTable(const QStringList& headers) {
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    return table;
}

QTableWidgetItem* tableCell(const QString& text, TextStyle style, DashboardColor color,
                            std::optional<QFont::Weight> weight, bool monospaced) {
    auto* item = new QTableWidgetItem(text);
    item->setFont(dashboardFont(style, weight, monospaced));
    item->setForeground(dashboardColor(color));
    item->setData(Qt::UserRole, static_cast<int>(color));
    return item;
}

QWidget* emptyListText(const QString& text, DashboardLabel*& label) {
    auto* holder = new QWidget();
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(32, 0, 32, 0);
    label = new DashboardLabel(text, TextStyle::body, DashboardColor::secondary);
    column->addWidget(label);
    column->addStretch(1);
    return holder;
}

}  // namespace norvale::app
