#include "windows/system_symbol.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>
#include <cmath>
#include <span>

#include "core/qt_text.hpp"

namespace norvale::agent {

namespace {

constexpr std::array<SystemSymbol, 14> kSymbols{{
    {"arrow.clockwise", "view-refresh"},
    {"bell.badge.fill", "preferences-system-notifications"},
    {"bolt.fill", "system-run"},
    {"bubble.left.and.text.bubble.right.fill", "mail-message-new"},
    {"checkmark", "object-select"},
    {"chevron.down", "go-down"},
    {"chevron.right", "go-next"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"hand.raised.fill", "dialog-question"},
    {"hourglass", "appointment-soon"},
    {"play.fill", "media-playback-start"},
    {"sparkles", "emblem-favorite"},
    {"square.fill", "media-playback-stop"},
    {"timer", "alarm"},
}};

// A four-pointed star centred at `c` with arms of `r`.
QPainterPath sparkle(QPointF c, double r) {
    QPainterPath path;
    const double w = r * 0.28;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + w * 0.3, c.y() - w * 0.3, c.x() + r, c.y());
    path.quadTo(c.x() + w * 0.3, c.y() + w * 0.3, c.x(), c.y() + r);
    path.quadTo(c.x() - w * 0.3, c.y() + w * 0.3, c.x() - r, c.y());
    path.quadTo(c.x() - w * 0.3, c.y() - w * 0.3, c.x(), c.y() - r);
    return path;
}

// Points given on a 0..1 square, scaled into `r`.
QPolygonF scaled(const QRectF& r, std::initializer_list<QPointF> points) {
    QPolygonF polygon;
    for (const QPointF& p : points) polygon << QPointF(r.left() + p.x() * r.width(), r.top() + p.y() * r.height());
    return polygon;
}

}  // namespace

std::span<const SystemSymbol> systemSymbols() { return kSymbols; }

QString freedesktopIconName(std::string_view name) {
    for (const SystemSymbol& symbol : kSymbols) {
        if (symbol.name == name) return qtText(symbol.iconName);
    }
    return {};
}

QIcon systemSymbolIcon(std::string_view name) {
    const QString iconName = freedesktopIconName(name);
    if (iconName.isEmpty()) return {};
    // The symbolic form takes the view's colour; the full-colour form is the next best.
    for (const QString& candidate : {iconName + QStringLiteral("-symbolic"), iconName}) {
        if (QIcon::hasThemeIcon(candidate)) return QIcon::fromTheme(candidate);
    }
    return {};
}

void paintSystemSymbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color) {
    const QIcon icon = systemSymbolIcon(name);
    if (icon.isNull()) {
        paintDrawnSymbol(painter, rect, name, color);
        return;
    }
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QPixmap pixmap = icon.pixmap(rect.size().toSize(), ratio);
    // Recolour the icon's shape in the view's colour, keeping its edges.
    QPainter tint(&pixmap);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pixmap.rect(), color);
    tint.end();
    painter.drawPixmap(rect.topLeft(), pixmap);
}

void paintDrawnSymbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    const QRectF r(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const double stroke = std::max(1.2, side * 0.13);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);

    if (name == "chevron.down" || name == "chevron.right" || name == "checkmark") {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        if (name == "chevron.down") painter.drawPolyline(scaled(r, {{0.2, 0.35}, {0.5, 0.65}, {0.8, 0.35}}));
        if (name == "chevron.right") painter.drawPolyline(scaled(r, {{0.35, 0.2}, {0.65, 0.5}, {0.35, 0.8}}));
        if (name == "checkmark") painter.drawPolyline(scaled(r, {{0.15, 0.55}, {0.4, 0.8}, {0.85, 0.22}}));
    } else if (name == "play.fill") {
        painter.drawPolygon(scaled(r, {{0.25, 0.12}, {0.88, 0.5}, {0.25, 0.88}}));
    } else if (name == "square.fill") {
        painter.drawRoundedRect(r.adjusted(side * 0.15, side * 0.15, -side * 0.15, -side * 0.15), side * 0.12, side * 0.12);
    } else if (name == "bolt.fill") {
        painter.drawPolygon(scaled(r, {{0.58, 0.02}, {0.18, 0.58}, {0.46, 0.58}, {0.38, 0.98}, {0.82, 0.4}, {0.54, 0.4}}));
    } else if (name == "hourglass") {
        painter.drawPolygon(scaled(r, {{0.2, 0.08}, {0.8, 0.08}, {0.5, 0.5}}));
        painter.drawPolygon(scaled(r, {{0.5, 0.5}, {0.8, 0.92}, {0.2, 0.92}}));
    } else if (name == "timer" || name == "arrow.clockwise") {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = r.adjusted(side * 0.15, side * 0.15, -side * 0.15, -side * 0.15);
        if (name == "timer") {
            painter.drawEllipse(ring);
            painter.drawLine(ring.center(), QPointF(ring.center().x(), ring.top() + side * 0.2));
        } else {
            // An open ring, its arrowhead at the gap's top.
            painter.drawArc(ring, 60 * 16, 300 * 16);
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            const QPointF tip(ring.center().x() + ring.width() / 2 * std::cos(M_PI / 3),
                              ring.center().y() - ring.height() / 2 * std::sin(M_PI / 3));
            const double head = side * 0.28;
            painter.drawPolygon(QPolygonF{tip + QPointF(-head * 0.1, -head * 0.6), tip + QPointF(head * 0.6, head * 0.2),
                                          tip + QPointF(-head * 0.5, head * 0.35)});
        }
    } else if (name == "exclamationmark.triangle.fill") {
        painter.drawPolygon(scaled(r, {{0.5, 0.06}, {0.96, 0.9}, {0.04, 0.9}}));
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.setPen(QPen(Qt::black, stroke * 0.9, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(r.center().x(), r.top() + side * 0.38), QPointF(r.center().x(), r.top() + side * 0.6));
        painter.drawPoint(QPointF(r.center().x(), r.top() + side * 0.76));
    } else if (name == "bell.badge.fill") {
        QPainterPath bell;
        bell.moveTo(r.left() + side * 0.15, r.top() + side * 0.78);
        bell.lineTo(r.left() + side * 0.25, r.top() + side * 0.62);
        bell.lineTo(r.left() + side * 0.25, r.top() + side * 0.42);
        bell.cubicTo(r.left() + side * 0.25, r.top() + side * 0.12, r.left() + side * 0.75, r.top() + side * 0.12,
                     r.left() + side * 0.75, r.top() + side * 0.42);
        bell.lineTo(r.left() + side * 0.75, r.top() + side * 0.62);
        bell.lineTo(r.left() + side * 0.85, r.top() + side * 0.78);
        bell.closeSubpath();
        painter.drawPath(bell);
        painter.drawEllipse(QPointF(r.center().x(), r.top() + side * 0.86), side * 0.09, side * 0.09);
        painter.drawEllipse(QPointF(r.left() + side * 0.8, r.top() + side * 0.2), side * 0.14, side * 0.14);
    } else if (name == "hand.raised.fill") {
        painter.drawRoundedRect(QRectF(r.left() + side * 0.22, r.top() + side * 0.45, side * 0.58, side * 0.5), side * 0.2,
                                side * 0.2);
        for (int i = 0; i < 4; ++i) {
            const double x = r.left() + side * (0.24 + 0.14 * i);
            painter.drawRoundedRect(QRectF(x, r.top() + side * (i == 0 || i == 3 ? 0.18 : 0.06), side * 0.11, side * 0.5),
                                    side * 0.055, side * 0.055);
        }
    } else if (name == "sparkles") {
        painter.drawPath(sparkle(QPointF(r.left() + side * 0.42, r.top() + side * 0.55), side * 0.4));
        painter.drawPath(sparkle(QPointF(r.left() + side * 0.8, r.top() + side * 0.2), side * 0.18));
    } else if (name == "bubble.left.and.text.bubble.right.fill") {
        painter.drawRoundedRect(QRectF(r.left(), r.top() + side * 0.1, side * 0.62, side * 0.45), side * 0.15, side * 0.15);
        painter.drawRoundedRect(QRectF(r.left() + side * 0.38, r.top() + side * 0.45, side * 0.62, side * 0.45),
                                side * 0.15, side * 0.15);
    } else {
        painter.drawEllipse(r.center(), side * 0.25, side * 0.25);
    }
    painter.restore();
}

}  // namespace norvale::agent
