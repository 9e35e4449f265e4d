#pragma once
// The small symbols of the agent's views, asked for by name ("arrow.clockwise", "bolt.fill", ...).
// Each name stands for one icon of the desktop's freedesktop icon theme; where the theme has no
// such icon (or no theme is installed) the symbol is drawn in the view's colour instead.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

#include <span>
#include <string_view>

class QPainter;

namespace norvale::agent {

struct SystemSymbol {
    std::string_view name;      // as the views ask for it
    std::string_view iconName;  // in the freedesktop icon naming scheme
};

// Every symbol the agent's views use.
std::span<const SystemSymbol> systemSymbols();

// The icon-theme name for `name`; empty for a name the table does not hold.
QString freedesktopIconName(std::string_view name);

// The theme's icon for `name`, null when the theme has none.
QIcon systemSymbolIcon(std::string_view name);

// Paints `name` into `rect` in `color`: the theme's icon when there is one, else a drawn shape (a
// dot for a name the table does not hold).
void paintSystemSymbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color);

// Paints the drawn shape of `name` only, whatever the theme holds.
void paintDrawnSymbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color);

}  // namespace norvale::agent
