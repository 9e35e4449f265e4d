#include "dashboard/dashboard_table.hpp"

#include <QHeaderView>
#include <QIcon>
#include <QVBoxLayout>

namespace norvale::app {

namespace {

DashboardColor colorOf(const QTableWidgetItem& cell, TableCellRole role) {
    return static_cast<DashboardColor>(cell.data(role).toInt());
}

// The cell's icon as its roles describe it, in the palette in force.
void drawCellIcon(QTableWidgetItem& cell) {
    const QColor color = dashboardColor(colorOf(cell, cellIconColorRole));
    const int side = cell.data(cellIconSideRole).toInt();
    const QString symbol = cell.data(cellIconSymbolRole).toString();
    cell.setIcon(QIcon(symbol.isEmpty() ? dotPixmap(side, color) : symbolPixmap(symbol.toStdString(), side, color)));
}

void setCellIcon(QTableWidgetItem* cell, std::string_view symbol, DashboardColor color, int side) {
    cell->setData(cellIconColorRole, static_cast<int>(color));
    cell->setData(cellIconSymbolRole, QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
    cell->setData(cellIconSideRole, side);
    drawCellIcon(*cell);
}

}  // namespace

DashboardTable::DashboardTable(const QStringList& headers, QWidget* parent)
    : QTableWidget(0, static_cast<int>(headers.size()), parent) {
    setHorizontalHeaderLabels(headers);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    setAlternatingRowColors(true);
}

void DashboardTable::recolorCells() {
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < columnCount(); ++column) {
            QTableWidgetItem* cell = item(row, column);
            if (cell == nullptr) continue;
            cell->setForeground(dashboardColor(colorOf(*cell, cellColorRole)));
            if (cell->data(cellIconSideRole).isValid()) drawCellIcon(*cell);
        }
    }
}

void DashboardTable::changeEvent(QEvent* event) {
    QTableWidget::changeEvent(event);
    if (followsPaletteChange(*event)) recolorCells();
}

QTableWidgetItem* tableCell(const QString& text, TextStyle style, DashboardColor color,
                            std::optional<QFont::Weight> weight, bool monospaced) {
    auto* item = new QTableWidgetItem(text);
    item->setFont(dashboardFont(style, weight, monospaced));
    item->setForeground(dashboardColor(color));
    item->setData(cellColorRole, static_cast<int>(color));
    return item;
}

void setCellSymbol(QTableWidgetItem* cell, std::string_view symbol, DashboardColor color, int side) {
    setCellIcon(cell, symbol, color, side);
}

void setCellDot(QTableWidgetItem* cell, DashboardColor color, int side) { setCellIcon(cell, {}, color, side); }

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
