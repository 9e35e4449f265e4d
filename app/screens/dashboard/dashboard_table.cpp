#include "dashboard/dashboard_table.hpp"

#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QVBoxLayout>

namespace norvale::app {

namespace {

DashboardColor colorOf(const QTableWidgetItem& cell, TableCellRole role) {
    return static_cast<DashboardColor>(cell.data(role).toInt());
}

// The icon of `symbol` (a dot when empty), drawn once for each size and colour: a table of a
// thousand accounts shows one picture a thousand times. Used on the UI thread only; a few symbols
// in a few colours of the two schemes keep it small. Never destroyed: pictures must not outlive the
// application object, which goes before the program's statics.
const QIcon& cellIcon(const QString& symbol, int side, const QColor& color) {
    static auto& drawn = *new QHash<QString, QIcon>();
    const QString key = symbol + QLatin1Char('|') + QString::number(side) + QLatin1Char('|') +
                        QString::number(color.rgba());
    auto found = drawn.find(key);
    if (found == drawn.end()) {
        found = drawn.insert(key, QIcon(symbol.isEmpty() ? dotPixmap(side, color)
                                                         : symbolPixmap(symbol.toStdString(), side, color)));
    }
    return *found;
}

// The cell's icon as its roles describe it, in the palette in force.
void drawCellIcon(QTableWidgetItem& cell) {
    cell.setIcon(cellIcon(cell.data(cellIconSymbolRole).toString(), cell.data(cellIconSideRole).toInt(),
                          dashboardColor(colorOf(cell, cellIconColorRole))));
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
