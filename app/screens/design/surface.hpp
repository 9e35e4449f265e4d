#pragma once
// The rounded surfaces every component is drawn on: a fill, a border stroked along the rounded
// outline, and for cards a soft shadow below.

#include "design/palette.hpp"

#include <QColor>
#include <QRectF>

#include <optional>
#include <variant>

class QPainter;

namespace norvale::app {

struct SurfaceLook {
    QColor fill;
    QColor border;              // invalid: no border
    double borderWidth = 1;
    double radius = 12;
    std::optional<QColor> shadow;  // colour of the shadow under the surface, when it has one
    double shadowBlur = 4;
    double shadowOffsetY = 1;
};

// Room a widget leaves around its surface for a shadow of `blur` moved down by `offsetY`.
struct ShadowRoom {
    double side = 0;
    double top = 0;
    double bottom = 0;
};
ShadowRoom shadowRoom(double blur, double offsetY);

// The card shadow: black, stronger in the dark set.
QColor cardShadow(const VantorPalette& palette);

// Paints `look` with its outline along `shape`.
void paintSurface(QPainter& painter, const QRectF& shape, const SurfaceLook& look);

// A colour given either as a palette role (read from the set in force when drawn) or as a fixed colour.
using ColorSource = std::variant<PaletteRole, QColor>;
QColor resolve(const ColorSource& source);

}  // namespace norvale::app
