#include "windows/glass_surface.hpp"

#include "windows/colour_opacity.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace norvale::agent {

namespace {

QPainterPath outline(const QRectF& rect, const GlassSurface& surface) {
    const double radius = surface.shape == GlassSurface::Shape::capsule
                              ? std::min(rect.width(), rect.height()) / 2.0
                              : std::clamp(surface.cornerRadius, 0.0, std::min(rect.width(), rect.height()) / 2.0);
    QPainterPath path;
    if (radius <= 0.0) {
        path.addRect(rect);
    } else {
        path.addRoundedRect(rect, radius, radius);
    }
    return path;
}

}  // namespace

SurfaceColors SurfaceColors::fromPalette(const QPalette& palette) {
    return SurfaceColors{
        .controlBackground = palette.color(QPalette::Base),
        .primaryText = palette.color(QPalette::WindowText),
        .thinMaterial = withOpacity(palette.color(QPalette::Window), 0.55),
    };
}

GlassSurface glassCard(EMVisualStyle style, double cornerRadius, std::optional<QColor> tint,
                       const SurfaceColors& colors) {
    GlassSurface card{.shape = GlassSurface::Shape::roundedRectangle, .cornerRadius = cornerRadius};
    card.border = SurfaceBorder{.color = withOpacity(colors.primaryText, 0.12), .width = 1.0};
    if (style == EMVisualStyle::regular) {
        card.fills = {withOpacity(colors.controlBackground, 0.85)};
        return card;
    }
    card.fills = {withOpacity(colors.controlBackground, 0.70), colors.thinMaterial};
    if (tint) card.fills.push_back(withOpacity(*tint, 0.08));
    card.shadow = SurfaceShadow{.color = withOpacity(Qt::black, 0.08), .radius = 6.0, .offsetX = 0.0, .offsetY = 2.0};
    return card;
}

GlassSurface glassCapsule(EMVisualStyle style, std::optional<QColor> tint, bool /*interactive*/,
                          const SurfaceColors& colors) {
    GlassSurface capsule{.shape = GlassSurface::Shape::capsule};
    if (style == EMVisualStyle::regular) return capsule;
    capsule.fills = {withOpacity(colors.controlBackground, 0.60), colors.thinMaterial};
    if (tint) capsule.fills.push_back(withOpacity(*tint, 0.10));
    capsule.border = SurfaceBorder{.color = withOpacity(colors.primaryText, 0.12), .width = 0.8};
    return capsule;
}

void paintGlassSurface(QPainter& painter, const QRectF& rect, const GlassSurface& surface) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (surface.shadow && surface.shadow->radius > 0.0) {
        // A soft shadow without a blur filter: rings spreading out to the radius, each adding a share
        // of the shadow's opacity, so the edge fades out.
        const auto& shadow = *surface.shadow;
        const int rings = std::max(1, static_cast<int>(shadow.radius));
        const QColor ring = withOpacity(shadow.color, 1.0 / rings);
        for (int i = rings; i >= 1; --i) {
            const double spread = static_cast<double>(i) - 1.0;
            const QRectF ringRect = rect.translated(shadow.offsetX, shadow.offsetY).adjusted(-spread, -spread, spread, spread);
            GlassSurface grown = surface;
            grown.cornerRadius += spread;
            painter.fillPath(outline(ringRect, grown), ring);
        }
    }
    const QPainterPath shape = outline(rect, surface);
    for (const auto& fill : surface.fills) painter.fillPath(shape, fill);
    painter.restore();
}

void paintGlassSurfaceBorder(QPainter& painter, const QRectF& rect, const GlassSurface& surface) {
    if (!surface.border) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = surface.border->width / 2.0;
    GlassSurface inner = surface;
    inner.cornerRadius = std::max(0.0, surface.cornerRadius - inset);
    painter.setPen(QPen(surface.border->color, surface.border->width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline(rect.adjusted(inset, inset, -inset, -inset), inner));
    painter.restore();
}

QRectF glassSurfaceArea(const QRectF& bounds, const GlassSurface& surface) {
    return surface.shadow ? bounds.adjusted(0, 0, 0, -surface.shadow->offsetY) : bounds;
}

void paintGlassBackground(QPainter& painter, const QRectF& bounds, const GlassSurface& surface) {
    const QRectF area = glassSurfaceArea(bounds, surface);
    paintGlassSurface(painter, area, surface);
    paintGlassSurfaceBorder(painter, area, surface);
}

}  // namespace norvale::agent
