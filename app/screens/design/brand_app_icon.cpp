#include "design/brand_app_icon.hpp"

#include "design/appearance.hpp"
#include "design/surface.hpp"
#include "design/symbols.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace norvale::app {

namespace {

constexpr double kGlowBlur = 8;
constexpr double kGlowOffsetY = 3;

}  // namespace

QImage bundledAppIcon() { return QImage(QStringLiteral(":/AppIcon")); }

BrandAppIconView::BrandAppIconView(int size, AppIconLookup lookup, QWidget* parent)
    : QWidget(parent), size_(size), image_(lookup ? lookup() : QImage()) {
    const ShadowRoom room = shadowRoom(kGlowBlur, kGlowOffsetY);
    setFixedSize(size + 2 * static_cast<int>(room.side), size + static_cast<int>(room.top + room.bottom));
    setAccessibleName(QStringLiteral("Norvale Vantor"));
}

QRect BrandAppIconView::iconRect() const {
    const ShadowRoom room = shadowRoom(kGlowBlur, kGlowOffsetY);
    return {static_cast<int>(room.side), static_cast<int>(room.top), size_, size_};
}

void BrandAppIconView::paintEvent(QPaintEvent*) {
    const VantorPalette& palette = currentPalette();
    const QRectF square(iconRect());
    const double radius = 0.22 * size_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const bool bundled = !image_.isNull();
    // The glow: the square's own shadow, drawn under it.
    SurfaceLook glow{.fill = Qt::transparent,
                     .border = QColor(),
                     .borderWidth = 0,
                     .radius = radius,
                     .shadow = withOpacity(palette.accent, bundled ? 0.22 : 0.25),
                     .shadowBlur = kGlowBlur,
                     .shadowOffsetY = kGlowOffsetY};
    paintSurface(painter, square, glow);

    QPainterPath outline;
    outline.addRoundedRect(square, radius, radius);
    if (bundled) {
        painter.save();
        painter.setClipPath(outline);
        const QSize fitted = image_.size().scaled(size_, size_, Qt::KeepAspectRatio);
        const QRectF target(square.center().x() - fitted.width() / 2.0, square.center().y() - fitted.height() / 2.0,
                            fitted.width(), fitted.height());
        painter.drawImage(target, image_);
        painter.restore();
        return;
    }
    QLinearGradient gradient(square.topLeft(), square.bottomRight());
    gradient.setColorAt(0, QColor(0x8B, 0x5C, 0xF6));
    gradient.setColorAt(1, QColor(0x6D, 0x28, 0xD9));
    painter.fillPath(outline, gradient);
    const double side = 0.5 * size_ * 1.2;
    paintSymbol(painter, QRectF(square.center().x() - side / 2, square.center().y() - side / 2, side, side),
                "shield.checkered", Qt::white);
}

}  // namespace norvale::app
