#include "windows/glass_frame.hpp"

#include <QPainter>

namespace norvale::agent {

GlassFrame::GlassFrame(GlassSurface::Shape shape, EMVisualStyle style, double cornerRadius, std::optional<QColor> tint,
                       bool interactive, QWidget* parent)
    : QWidget(parent), shape_(shape), style_(style), cornerRadius_(cornerRadius), tint_(tint), interactive_(interactive) {
}

GlassFrame* GlassFrame::card(EMVisualStyle style, double cornerRadius, std::optional<QColor> tint, QWidget* parent) {
    return new GlassFrame(GlassSurface::Shape::roundedRectangle, style, cornerRadius, tint, false, parent);
}

GlassFrame* GlassFrame::capsule(EMVisualStyle style, std::optional<QColor> tint, bool interactive, QWidget* parent) {
    return new GlassFrame(GlassSurface::Shape::capsule, style, 0.0, tint, interactive, parent);
}

void GlassFrame::setVisualStyle(EMVisualStyle style) {
    if (style == style_) return;
    style_ = style;
    update();
}

GlassSurface GlassFrame::surface() const {
    const auto colors = SurfaceColors::fromPalette(palette());
    return shape_ == GlassSurface::Shape::capsule ? glassCapsule(style_, tint_, interactive_, colors)
                                                  : glassCard(style_, cornerRadius_, tint_, colors);
}

void GlassFrame::paintEvent(QPaintEvent*) {
    // Children paint after this, so the border goes under the content here; widgets offer no later
    // layer short of an overlay, and the border is faint enough for that to show no difference.
    QPainter painter(this);
    paintGlassBackground(painter, QRectF(rect()), surface());
}

}  // namespace norvale::agent
