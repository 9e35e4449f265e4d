#pragma once
// The read-only tables of the dashboard pages (accounts, services): the page's own empty text
// stands beside them, cells are plain items that carry their font and the colour roles of their
// text and icon, so the table draws them again when the application palette changes.

#include <QEvent>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QWidget>

#include <string_view>

#include "design/dashboard_style.hpp"

namespace norvale::app {

// What a cell keeps besides its text and font.
enum TableCellRole : int {
    cellColorRole = Qt::UserRole,  // the text's DashboardColor
    cellIconColorRole,             // the icon's DashboardColor
    cellIconSymbolRole,            // the icon's symbol name; empty for the status dot
    cellIconSideRole,              // the side of the icon's picture, in pixels
};

// A read-only table of whole rows, without grid or row numbers, in alternating row colours.
class DashboardTable final : public QTableWidget {
    Q_OBJECT

public:
    explicit DashboardTable(const QStringList& headers, QWidget* parent = nullptr);

    // Gives every cell the text colour and icon picture of its roles in the palette in force.
    void recolorCells();

protected:
    void changeEvent(QEvent* event) override;
};

// A cell of text in `style`, `color` and `weight`.
QTableWidgetItem* tableCell(const QString& text, TextStyle style = TextStyle::body,
                            DashboardColor color = DashboardColor::primary,
                            std::optional<QFont::Weight> weight = std::nullopt, bool monospaced = false);

// Gives `cell` the symbol `symbol` in `color` as its icon, drawn `side` pixels wide.
void setCellSymbol(QTableWidgetItem* cell, std::string_view symbol, DashboardColor color, int side);
// Gives `cell` a filled dot in `color` as its icon, drawn `side` pixels wide.
void setCellDot(QTableWidgetItem* cell, DashboardColor color, int side);

// The empty text of a page: secondary colour, 32 points in from either side, then flexible space.
QWidget* emptyListText(const QString& text, DashboardLabel*& label);

}  // namespace norvale::app
