#pragma once
// How the agent's cards and pills are drawn in each look: the layers behind the content, the border
// over it and the shadow under it, worked out as a plain value (tests read it without a screen) and
// painted by `paintGlassSurface`.
//
// Linux has no blur material behind a window; the "thin material" is the nearest equivalent, the
// palette's window colour made translucent, while the opacities, widths and shadow stay those of
// the look.

#include <QColor>
#include <QPalette>
#include <QRectF>
#include <optional>
#include <vector>

#include "windows/visual_style.hpp"

class QPainter;

namespace norvale::agent {

// The platform colours a surface is made of.
struct SurfaceColors {
    QColor controlBackground;
    QColor primaryText;
    QColor thinMaterial;

    static SurfaceColors fromPalette(const QPalette& palette);
};

struct SurfaceBorder {
    QColor color;
    double width = 1.0;
    bool operator==(const SurfaceBorder&) const = default;
};

struct SurfaceShadow {
    QColor color;
    double radius = 0.0;
    double offsetX = 0.0;
    double offsetY = 0.0;
    bool operator==(const SurfaceShadow&) const = default;
};

struct GlassSurface {
    enum class Shape { roundedRectangle, capsule };

    Shape shape = Shape::roundedRectangle;
    double cornerRadius = 0.0;  // of the rounded rectangle; a capsule's ends are half its height
    std::vector<QColor> fills{};  // back to front, each with its opacity applied
    std::optional<SurfaceBorder> border{};
    std::optional<SurfaceShadow> shadow{};

    bool operator==(const GlassSurface&) const = default;
};

// A card: a rounded rectangle with a background, an inner border and, in the glass look, a shadow.
GlassSurface glassCard(EMVisualStyle style, double cornerRadius, std::optional<QColor> tint,
                       const SurfaceColors& colors);

// A pill: in the glass look a capsule with a background and a border; in the regular look nothing.
// `interactive` does not change the surface.
GlassSurface glassCapsule(EMVisualStyle style, std::optional<QColor> tint, bool interactive,
                          const SurfaceColors& colors);

// Paints the shadow and fills of `surface` in `rect`; then, for the content to sit between them,
// `paintGlassSurfaceBorder` draws the border inside the shape's edge.
void paintGlassSurface(QPainter& painter, const QRectF& rect, const GlassSurface& surface);
void paintGlassSurfaceBorder(QPainter& painter, const QRectF& rect, const GlassSurface& surface);

// The part of a widget's `bounds` that `surface` fills: the bottom is left for its shadow's offset.
QRectF glassSurfaceArea(const QRectF& bounds, const GlassSurface& surface);

// Paints `surface` as a widget's whole background, border included, in its area of `bounds`.
void paintGlassBackground(QPainter& painter, const QRectF& bounds, const GlassSurface& surface);

}  // namespace norvale::agent
