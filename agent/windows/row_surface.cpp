#include "windows/row_surface.hpp"

#include <QPainter>

namespace norvale::agent {

GlassSurface rowSurface(EMVisualStyle style, const SurfaceColors& colors) {
    const bool glass = style == EMVisualStyle::glass;
    QColor fill = colors.primaryText;
    fill.setAlphaF(static_cast<float>(fill.alphaF() * (glass ? 0.045 : 0.03)));
    GlassSurface surface{.shape = GlassSurface::Shape::roundedRectangle, .cornerRadius = 8.0, .fills = {fill}};
    // The regular look's edge has no opacity at all, so it is left out.
    if (glass) surface.border = SurfaceBorder{.color = QColor::fromRgbF(1, 1, 1, 0.1f), .width = 0.5};
    return surface;
}

RowFrame::RowFrame(EMVisualStyle style, int verticalPadding, QWidget* parent)
    : QWidget(parent), style_(style), verticalPadding_(verticalPadding) {}

void RowFrame::setVisualStyle(EMVisualStyle style) {
    if (style == style_) return;
    style_ = style;
    update();
}

GlassSurface RowFrame::surface() const { return rowSurface(style_, SurfaceColors::fromPalette(palette())); }

void RowFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto drawn = surface();
    paintGlassSurface(painter, QRectF(rect()), drawn);
    paintGlassSurfaceBorder(painter, QRectF(rect()), drawn);
}

}  // namespace norvale::agent
