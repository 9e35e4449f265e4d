#include "design/surface.hpp"

#include "design/appearance.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace norvale::app {

ShadowRoom shadowRoom(double blur, double offsetY) {
    const double spread = std::ceil(blur / 2);
    return {.side = spread, .top = std::max(0.0, spread - offsetY), .bottom = spread + offsetY};
}

QColor cardShadow(const VantorPalette& palette) { return withOpacity(Qt::black, palette.isDark ? 0.18 : 0.03); }

void paintSurface(QPainter& painter, const QRectF& shape, const SurfaceLook& look) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (look.shadow) {
        // A blur drawn as rings of the outline growing outwards, each fainter than the last; their
        // overlap adds up to the shadow's opacity under the surface's edge.
        const int steps = std::max(1, static_cast<int>(std::ceil(look.shadowBlur / 2)));
        const QRectF moved = shape.translated(0, look.shadowOffsetY);
        for (int i = steps; i >= 1; --i) {
            const double grow = i * look.shadowBlur / (2.0 * steps);
            QColor layer = *look.shadow;
            layer.setAlphaF(static_cast<float>(look.shadow->alphaF() * 2.0 / (steps + 1)));
            painter.setBrush(layer);
            painter.drawRoundedRect(moved.adjusted(-grow, -grow, grow, grow), look.radius + grow, look.radius + grow);
        }
    }
    painter.setBrush(look.fill);
    painter.drawRoundedRect(shape, look.radius, look.radius);
    if (look.border.isValid() && look.borderWidth > 0) {
        const double half = look.borderWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(look.border, look.borderWidth));
        painter.drawRoundedRect(shape.adjusted(half, half, -half, -half), look.radius - half, look.radius - half);
    }
    painter.restore();
}

QColor resolve(const ColorSource& source) {
    if (const auto* role = std::get_if<PaletteRole>(&source)) return currentPalette().**role;
    return std::get<QColor>(source);
}

}  // namespace norvale::app
