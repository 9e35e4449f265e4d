#include "windows/status_painted_widgets.hpp"

#include <QConicalGradient>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "windows/colour_opacity.hpp"
#include "windows/system_symbol.hpp"

namespace norvale::agent {

namespace {

QPainterPath capsulePath(const QRectF& rect) {
    QPainterPath path;
    const double radius = rect.height() / 2.0;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A soft shadow of `path` without a blur filter: copies spreading out to the radius, each adding
// a share of the colour, so the edge fades.
void paintSoftShadow(QPainter& painter, const QPainterPath& path, const SurfaceShadow& shadow) {
    if (shadow.radius <= 0.0 || shadow.color.alpha() == 0) return;
    painter.save();
    painter.setPen(Qt::NoPen);
    const int rings = std::max(1, static_cast<int>(shadow.radius));
    const QColor ring = withOpacity(shadow.color, 1.0 / rings);
    for (int i = rings; i >= 1; --i) {
        const double spread = static_cast<double>(i) - 1.0;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ring, spread * 2.0 + 0.5));
        painter.drawPath(path.translated(shadow.offsetX, shadow.offsetY));
    }
    painter.setPen(Qt::NoPen);
    painter.fillPath(path.translated(shadow.offsetX, shadow.offsetY), ring);
    painter.restore();
}

}  // namespace

QFont statusFont(const QFont& base, double size, QFont::Weight weight) {
    QFont font(base);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    return font;
}

// CapsuleLabel

CapsuleLabel::CapsuleLabel(QString text, Look look, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), look_(std::move(look)) {
    setAccessibleName(text_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleLabel::setContent(QString text, Look look) {
    text_ = std::move(text);
    look_ = std::move(look);
    setAccessibleName(text_);
    updateGeometry();
    update();
}

QSize CapsuleLabel::sizeHint() const {
    const QFontMetricsF metrics(look_.font);
    double width = metrics.horizontalAdvance(text_) + 2 * look_.horizontalPadding;
    double height = metrics.height() + 2 * look_.verticalPadding;
    if (look_.dot) width += 6 + look_.spacing;
    if (look_.image) {
        width += 14 + look_.spacing;
        height = std::max(height, 14 + 2 * look_.verticalPadding);
    }
    const double shadow = look_.shadow ? look_.shadow->radius + look_.shadow->offsetY : 0.0;
    return QSizeF(width + 1, height + shadow).toSize();
}

void CapsuleLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double shadowSpace = look_.shadow ? look_.shadow->radius + look_.shadow->offsetY : 0.0;
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - shadowSpace);
    const QPainterPath shape = capsulePath(area);
    if (look_.shadow) paintSoftShadow(painter, shape, *look_.shadow);
    if (look_.glass) {
        paintGlassSurface(painter, area, *look_.glass);
        paintGlassSurfaceBorder(painter, area, *look_.glass);
    }
    if (look_.fillTo) {
        QLinearGradient gradient(area.topLeft(), area.topRight());
        gradient.setColorAt(0.0, look_.fill);
        gradient.setColorAt(1.0, *look_.fillTo);
        painter.fillPath(shape, gradient);
    } else {
        painter.fillPath(shape, look_.fill);
    }
    if (look_.border) {
        const double inset = look_.borderWidth / 2.0;
        painter.setPen(QPen(*look_.border, look_.borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(capsulePath(area.adjusted(inset, inset, -inset, -inset)));
    }

    double x = area.left() + look_.horizontalPadding;
    if (look_.dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*look_.dot);
        painter.drawEllipse(QRectF(x, area.center().y() - 3, 6, 6));
        x += 6 + look_.spacing;
    }
    if (look_.image) {
        painter.drawImage(QRectF(x, area.center().y() - 7, 14, 14), *look_.image);
        x += 14 + look_.spacing;
    }
    painter.setFont(look_.font);
    painter.setPen(look_.textColor);
    painter.drawText(QRectF(x, area.top(), area.right() - x, area.height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

// HeroGaugeView

HeroGaugeView::HeroGaugeView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void HeroGaugeView::setGauge(HeroGauge gauge, EMVisualStyle style, double shadowOpacity) {
    gauge_ = std::move(gauge);
    style_ = style;
    shadowOpacity_ = shadowOpacity;
    // The ring is only painted, so its texts are handed to screen readers here.
    setAccessibleName(gauge_.mainText + QLatin1Char(' ') + gauge_.captionText);
    update();
}

QSize HeroGaugeView::sizeHint() const {
    // The ring, its line reaching half its width outside, and the shadow's room below.
    const int side = ringDiameter + static_cast<int>(lineWidth) + 8;
    return {side, side + 6};
}

void HeroGaugeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    const QPointF centre(width() / 2.0, (height() - 6) / 2.0);
    const QColor ring = resolveColor(gauge_.ringColor, colors);
    const QRectF ringRect(centre.x() - ringDiameter / 2.0, centre.y() - ringDiameter / 2.0, ringDiameter, ringDiameter);
    const QRectF discRect(centre.x() - discDiameter / 2.0, centre.y() - discDiameter / 2.0, discDiameter, discDiameter);

    // Inner disc.
    painter.setPen(Qt::NoPen);
    if (style_ == EMVisualStyle::regular) {
        painter.setBrush(withOpacity(ring, 0.08));
        painter.drawEllipse(discRect);
    } else {
        const SurfaceColors surface = SurfaceColors::fromPalette(colors);
        painter.setBrush(withOpacity(surface.controlBackground, 0.7));
        painter.drawEllipse(discRect);
        painter.setBrush(surface.thinMaterial);
        painter.drawEllipse(discRect);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(colors.color(QPalette::WindowText), 0.12), 0.8));
        painter.drawEllipse(discRect.adjusted(0.4, 0.4, -0.4, -0.4));
    }

    // Track.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(ring, 0.16), lineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ringRect);

    // Arc, from the top, clockwise, with its shadow.
    const double fraction = gauge_.drawnArcFraction();
    const int span = -static_cast<int>(std::lround(fraction * 360.0 * 16.0));
    const int shadowRings = 10;
    for (int i = shadowRings; i >= 1; --i) {
        painter.setPen(QPen(withOpacity(ring, shadowOpacity_ / shadowRings), lineWidth + 2.0 * i, Qt::SolidLine,
                            Qt::RoundCap));
        painter.drawArc(ringRect.translated(0, 3), 90 * 16, span);
    }
    painter.setPen(QPen(QBrush(gauge_.ringGradient.across(ringRect)), lineWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ringRect, 90 * 16, span);

    // Texts.
    const QFont base = font();
    const QFont emojiFont = statusFont(base, 20, QFont::Normal);
    QFont mainFont = statusFont(base, 22, QFont::Bold);
    const QFont captionFont = statusFont(base, 12, QFont::DemiBold);
    const double textWidth = discDiameter - 28.0;
    // A long main text is drawn smaller, down to 80 % of its size, before it is cut with an ellipsis.
    for (double size = 22; size >= 22 * 0.8; size -= 0.5) {
        mainFont = statusFont(base, size, QFont::Bold);
        if (QFontMetricsF(mainFont).horizontalAdvance(gauge_.mainText) <= textWidth) break;
    }
    const QFontMetricsF emojiMetrics(emojiFont);
    const QFontMetricsF mainMetrics(mainFont);
    const QFontMetricsF captionMetrics(captionFont);
    const double total = emojiMetrics.height() + 3 + mainMetrics.height() + 3 + captionMetrics.height();
    double y = centre.y() - total / 2.0;
    const double left = centre.x() - textWidth / 2.0;
    painter.setPen(colors.color(QPalette::WindowText));
    painter.setFont(emojiFont);
    painter.drawText(QRectF(left, y, textWidth, emojiMetrics.height()), Qt::AlignCenter, gauge_.emoji);
    y += emojiMetrics.height() + 3;
    painter.setFont(mainFont);
    painter.setPen(resolveColor(gauge_.mainTextColor, colors));
    painter.drawText(QRectF(left, y, textWidth, mainMetrics.height()), Qt::AlignCenter,
                     mainMetrics.elidedText(gauge_.mainText, Qt::ElideRight, textWidth));
    y += mainMetrics.height() + 3;
    painter.setFont(captionFont);
    painter.setPen(resolveColor(ThemeColor::secondary, colors));
    painter.drawText(QRectF(left, y, textWidth, captionMetrics.height()), Qt::AlignCenter, gauge_.captionText);
}

// AskForTimeButton

AskForTimeButton::AskForTimeButton(QWidget* parent) : QAbstractButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void AskForTimeButton::setLook(AskButtonLook look) {
    look_ = std::move(look);
    setText(look_.title);
    setEnabled(look_.enabled);
    update();
}

QSize AskForTimeButton::sizeHint() const {
    const QFontMetricsF metrics(statusFont(font(), 13.5, QFont::Bold));
    // Room below for the shadow.
    return QSizeF(200, metrics.height() + 18 + look_.shadowRadius + look_.shadowOffsetY).toSize();
}

void AskForTimeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A dimming effect set on the button does the fading already.
    if (graphicsEffect() == nullptr) painter.setOpacity(look_.opacity);
    const QPalette& colors = palette();
    const QRectF area = QRectF(rect()).adjusted(look_.shadowRadius / 2, 0, -look_.shadowRadius / 2,
                                                -(look_.shadowRadius + look_.shadowOffsetY));
    QPainterPath shape;
    shape.addRoundedRect(area, 11, 11);
    paintSoftShadow(painter, shape,
                    SurfaceShadow{resolveTone(look_.shadow, colors), look_.shadowRadius, 0.0, look_.shadowOffsetY});
    QLinearGradient gradient(area.topLeft(), area.topRight());
    gradient.setColorAt(0.0, resolveTone(look_.background.from, colors));
    gradient.setColorAt(1.0, resolveTone(look_.background.to, colors));
    painter.fillPath(shape, gradient);
    if (isDown()) painter.fillPath(shape, QColor(0, 0, 0, 40));

    const QFont emojiFont = statusFont(font(), 14, QFont::Normal);
    const QFont titleFont = statusFont(font(), 13.5, QFont::Bold);
    const double emojiWidth = QFontMetricsF(emojiFont).horizontalAdvance(look_.emoji);
    const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(look_.title);
    double x = area.center().x() - (emojiWidth + 7 + titleWidth) / 2.0;
    painter.setPen(Qt::white);
    painter.setFont(emojiFont);
    painter.drawText(QRectF(x, area.top(), emojiWidth + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter, look_.emoji);
    x += emojiWidth + 7;
    painter.setFont(titleFont);
    painter.drawText(QRectF(x, area.top(), titleWidth + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter, look_.title);
}

// CapsuleButton

CapsuleButton::CapsuleButton(QString title, Look look, QWidget* parent) : QAbstractButton(parent), look_(std::move(look)) {
    setText(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void CapsuleButton::setLook(Look look) {
    look_ = std::move(look);
    updateGeometry();
    update();
}

QSize CapsuleButton::sizeHint() const {
    const QFontMetricsF metrics(look_.textFont);
    const double symbol = QFontMetricsF(look_.symbolFont).height() * 0.8;
    return QSizeF(symbol + 4 + metrics.horizontalAdvance(text()) + 2 * look_.horizontalPadding + 1,
                  std::max(metrics.height(), symbol) + 2 * look_.verticalPadding)
        .toSize();
}

void CapsuleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (look_.glass) {
        paintGlassSurface(painter, area, *look_.glass);
        paintGlassSurfaceBorder(painter, area, *look_.glass);
    }
    if (look_.fill.alpha() > 0) painter.fillPath(capsulePath(area), look_.fill);
    if (isDown()) painter.fillPath(capsulePath(area), withOpacity(look_.contentColor, 0.12));

    const double symbol = QFontMetricsF(look_.symbolFont).height() * 0.8;
    double x = area.left() + look_.horizontalPadding;
    paintSystemSymbol(painter, QRectF(x, area.center().y() - symbol / 2, symbol, symbol), look_.symbol,
                      look_.contentColor);
    x += symbol + 4;
    painter.setFont(look_.textFont);
    painter.setPen(look_.contentColor);
    painter.drawText(QRectF(x, area.top(), area.right() - x, area.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// GlowDot

GlowDot::GlowDot(double diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    // Room for the glow around the dot.
    const int side = static_cast<int>(std::ceil(diameter_ + 8));
    setFixedSize(side, side);
}

void GlowDot::setColor(QColor color) {
    color_ = color;
    update();
}

void GlowDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    for (int i = 3; i >= 1; --i) {
        painter.setBrush(withOpacity(color_, 0.6 / 3));
        painter.drawEllipse(centre, diameter_ / 2 + i, diameter_ / 2 + i);
    }
    painter.setBrush(color_);
    painter.drawEllipse(centre, diameter_ / 2, diameter_ / 2);
}

// RuleLine

RuleLine::RuleLine(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void RuleLine::setColor(QColor color) {
    color_ = color;
    update();
}

void RuleLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), color_);
}

}  // namespace norvale::agent
