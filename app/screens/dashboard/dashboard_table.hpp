#pragma once
// The read-only tables of the dashboard pages (accounts, services): the page's own empty text
// stands beside them, cells are plain items that carry their font and colour.

#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QWidget>

#include "design/dashboard_style.hpp"

namespace norvale::app {

QTableWidget* dashboardTable(const QStringList& headers);

// A cell of text in `style`, `color` and `weight`; the colour role is kept in the item's user data.
QTableWidgetItem* tableCell(const QString& text, TextStyle style = TextStyle::body,
                            DashboardColor color = DashboardColor::primary,
                            std::optional<QFont::Weight> weight = std::nullopt, bool monospaced = false);

// The empty text of a page: secondary colour, 32 points in from either side, then flexible space.
QWidget* emptyListText(const QString& text, DashboardLabel*& label);

}  // namespace norvale::app
