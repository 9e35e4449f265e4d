#include "design/symbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "design/appearance.hpp"

namespace norvale::app {

namespace {

// Every shape below is drawn on a square of side 1 (x right, y down) and filled in one colour; the
// "fill" forms cut their inner marks out of a solid shape, so they show what is behind them.

using Path = QPainterPath;

Path circle(double cx, double cy, double r) {
    Path path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

Path rect(double x, double y, double w, double h, double radius = 0) {
    Path path;
    path.addRoundedRect(QRectF(x, y, w, h), radius, radius);
    return path;
}

Path polygon(std::initializer_list<QPointF> points) {
    Path path;
    path.addPolygon(QPolygonF(points));
    path.closeSubpath();
    return path;
}

Path polyline(std::initializer_list<QPointF> points) {
    Path path;
    path.addPolygon(QPolygonF(points));
    return path;
}

// The area a pen of `width` covers along `path`, with round ends.
Path stroked(const Path& path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).simplified();
}

Path ring(double cx, double cy, double r, double width) { return stroked(circle(cx, cy, r), width); }

Path unite(std::initializer_list<Path> paths) {
    Path out;
    out.setFillRule(Qt::WindingFill);
    for (const Path& path : paths) out = out.united(path);
    return out;
}

constexpr double kLine = 0.09;  // stroke width of outlined shapes and inner marks

Path checkMark(double scale = 1, QPointF centre = {0.5, 0.5}) {
    auto at = [&](double x, double y) { return QPointF(centre.x() + (x - 0.5) * scale, centre.y() + (y - 0.5) * scale); };
    return stroked(polyline({at(0.3, 0.52), at(0.44, 0.66), at(0.7, 0.36)}), kLine * scale);
}

Path crossMark(double scale = 1) {
    const double a = 0.5 - 0.16 * scale;
    const double b = 0.5 + 0.16 * scale;
    return unite({stroked(polyline({{a, a}, {b, b}}), kLine * scale), stroked(polyline({{a, b}, {b, a}}), kLine * scale)});
}

Path infoMark() { return unite({circle(0.5, 0.3, 0.065), stroked(polyline({{0.5, 0.46}, {0.5, 0.72}}), kLine * 1.1)}); }

Path exclamationMark(double top, double bottom) {
    return unite({stroked(polyline({{0.5, top}, {0.5, bottom}}), kLine), circle(0.5, bottom + 0.13, 0.055)});
}

Path triangle() {
    return stroked(polygon({{0.5, 0.12}, {0.9, 0.84}, {0.1, 0.84}}), 0.1).united(polygon({{0.5, 0.12}, {0.9, 0.84}, {0.1, 0.84}}));
}

Path shield() {
    Path path;
    path.moveTo(0.5, 0.04);
    path.cubicTo(0.64, 0.14, 0.77, 0.17, 0.9, 0.18);
    path.lineTo(0.9, 0.46);
    path.cubicTo(0.9, 0.72, 0.72, 0.88, 0.5, 0.97);
    path.cubicTo(0.28, 0.88, 0.1, 0.72, 0.1, 0.46);
    path.lineTo(0.1, 0.18);
    path.cubicTo(0.23, 0.17, 0.36, 0.14, 0.5, 0.04);
    path.closeSubpath();
    return path;
}

// A seal: a circle with twelve round bumps.
Path seal() {
    Path path;
    for (int i = 0; i < 12; ++i) {
        const double angle = i * std::numbers::pi / 6;
        path = path.united(circle(0.5 + 0.34 * std::cos(angle), 0.5 + 0.34 * std::sin(angle), 0.14));
    }
    return path.united(circle(0.5, 0.5, 0.36));
}

Path octagon() {
    Path path;
    QPolygonF points;
    for (int i = 0; i < 8; ++i) {
        const double angle = std::numbers::pi / 8 + i * std::numbers::pi / 4;
        points << QPointF(0.5 + 0.46 * std::cos(angle), 0.5 + 0.46 * std::sin(angle));
    }
    path.addPolygon(points);
    path.closeSubpath();
    return path;
}

// A person's head and shoulders in the box (x, y, side).
Path person(double x, double y, double side) {
    auto at = [&](double u, double v) { return QPointF(x + u * side, y + v * side); };
    Path body;
    body.moveTo(at(0.12, 0.95));
    body.cubicTo(at(0.12, 0.58), at(0.88, 0.58), at(0.88, 0.95));
    body.closeSubpath();
    return unite({circle(at(0.5, 0.3).x(), at(0.5, 0.3).y(), 0.2 * side), body});
}

Path chevron(std::initializer_list<QPointF> points) { return stroked(polyline(points), kLine * 1.1); }

Path arrowRight(double scale = 1) {
    auto at = [&](double x, double y) { return QPointF(0.5 + (x - 0.5) * scale, 0.5 + (y - 0.5) * scale); };
    return unite({stroked(polyline({at(0.28, 0.5), at(0.7, 0.5)}), kLine * scale),
                  stroked(polyline({at(0.52, 0.32), at(0.7, 0.5), at(0.52, 0.68)}), kLine * scale)});
}

Path gear(double cx, double cy, double r) {
    Path teeth;
    for (int i = 0; i < 8; ++i) {
        const double angle = i * std::numbers::pi / 4;
        QTransform turn;
        turn.translate(cx, cy);
        turn.rotateRadians(angle);
        Path tooth = rect(-r * 0.18, -r * 1.15, r * 0.36, r * 0.5, r * 0.06);
        teeth = teeth.united(turn.map(tooth));
    }
    return unite({teeth, circle(cx, cy, r * 0.85)}).subtracted(circle(cx, cy, r * 0.35));
}

// A four-pointed star centred on (cx, cy) reaching `r` out, its sides curving in to the centre.
Path sparkle(double cx, double cy, double r) {
    const double pinch = r * 0.14;
    Path path;
    path.moveTo(cx, cy - r);
    path.quadTo(cx + pinch, cy - pinch, cx + r, cy);
    path.quadTo(cx + pinch, cy + pinch, cx, cy + r);
    path.quadTo(cx - pinch, cy + pinch, cx - r, cy);
    path.quadTo(cx - pinch, cy - pinch, cx, cy - r);
    path.closeSubpath();
    return path;
}

// A small round badge at the bottom right, cut free from what is under it.
Path withBadge(const Path& base, const Path& badgeMark) {
    const Path disc = circle(0.76, 0.76, 0.22);
    return base.subtracted(circle(0.76, 0.76, 0.28)).united(disc.subtracted(badgeMark));
}

Path badgeCheck() {
    return stroked(polyline({{0.67, 0.77}, {0.73, 0.83}, {0.85, 0.69}}), 0.06);
}

Path drawn(std::string_view name) {
    if (name == "info.circle.fill") return circle(0.5, 0.5, 0.46).subtracted(infoMark());
    if (name == "info.circle") return unite({ring(0.5, 0.5, 0.42, kLine * 0.8), infoMark()});
    if (name == "checkmark.circle.fill") return circle(0.5, 0.5, 0.46).subtracted(checkMark());
    if (name == "checkmark.seal.fill") return seal().subtracted(checkMark(0.9));
    if (name == "checkmark.shield.fill") return shield().subtracted(checkMark(0.85, {0.5, 0.48}));
    if (name == "xmark.circle.fill") return circle(0.5, 0.5, 0.46).subtracted(crossMark());
    if (name == "xmark.octagon.fill") return octagon().subtracted(crossMark());
    if (name == "exclamationmark.triangle.fill") return triangle().subtracted(exclamationMark(0.38, 0.58));
    if (name == "exclamationmark.triangle") {
        return unite({stroked(polygon({{0.5, 0.12}, {0.9, 0.84}, {0.1, 0.84}}), kLine * 0.9), exclamationMark(0.38, 0.58)});
    }
    if (name == "shield.fill") return shield();
    if (name == "shield.checkered") {
        // An outlined shield whose top-left and bottom-right quarters are filled.
        const Path inner = QTransform::fromTranslate(0.5, 0.5).scale(0.78, 0.78).translate(-0.5, -0.5).map(shield());
        const Path quarters = unite({rect(0, 0, 0.5, 0.5), rect(0.5, 0.5, 0.5, 0.5)});
        return unite({shield().subtracted(inner), inner.intersected(quarters)});
    }
    if (name == "lock.shield") {
        const Path outline = stroked(shield(), kLine * 0.8);
        const Path lock = unite({rect(0.36, 0.48, 0.28, 0.22, 0.04), stroked(polyline({{0.42, 0.48}, {0.42, 0.4}}), 0.06),
                                 stroked(polyline({{0.58, 0.48}, {0.58, 0.4}}), 0.06),
                                 stroked([] {
                                     Path arc;
                                     arc.arcMoveTo(QRectF(0.42, 0.32, 0.16, 0.16), 180);
                                     arc.arcTo(QRectF(0.42, 0.32, 0.16, 0.16), 180, -180);
                                     return arc;
                                 }(), 0.06)});
        return unite({outline, lock});
    }
    if (name == "folder") {
        // An outlined folder: a tab on the top left of a wide rounded body.
        const Path body = unite({rect(0.1, 0.3, 0.8, 0.5, 0.06), rect(0.1, 0.22, 0.32, 0.14, 0.05)});
        return stroked(body, kLine * 0.8);
    }
    if (name == "arrow.clockwise") {
        Path arc;
        arc.arcMoveTo(QRectF(0.18, 0.18, 0.64, 0.64), 80);
        arc.arcTo(QRectF(0.18, 0.18, 0.64, 0.64), 80, -330);
        return unite({stroked(arc, kLine), polygon({{0.5, 0.06}, {0.7, 0.19}, {0.5, 0.32}})});
    }
    if (name == "arrow.right.circle.fill") return circle(0.5, 0.5, 0.46).subtracted(arrowRight(0.9));
    if (name == "person.crop.circle") {
        const Path clip = circle(0.5, 0.5, 0.42);
        return unite({ring(0.5, 0.5, 0.42, kLine * 0.8), person(0.18, 0.2, 0.64).intersected(clip)});
    }
    if (name == "person.crop.circle.badge.checkmark") {
        const Path clip = circle(0.5, 0.5, 0.42);
        return withBadge(unite({ring(0.5, 0.5, 0.42, kLine * 0.8), person(0.18, 0.2, 0.64).intersected(clip)}),
                         badgeCheck());
    }
    if (name == "person.2.fill") {
        // The front person cut free from the one behind by a thin gap.
        const Path front = person(0.04, 0.22, 0.66);
        return person(0.42, 0.12, 0.56).subtracted(front.united(stroked(front, 0.08))).united(front);
    }
    if (name == "person.2") {
        return unite({stroked(person(0.42, 0.12, 0.56), 0.06), stroked(person(0.04, 0.22, 0.66), 0.07)});
    }
    if (name == "person.badge.plus") {
        const Path plus = unite({stroked(polyline({{0.76, 0.66}, {0.76, 0.86}}), 0.06), stroked(polyline({{0.66, 0.76}, {0.86, 0.76}}), 0.06)});
        return withBadge(person(0.02, 0.06, 0.8), plus);
    }
    if (name == "person.badge.key.fill") {
        const Path key = unite({circle(0.7, 0.72, 0.06), stroked(polyline({{0.74, 0.76}, {0.84, 0.86}}), 0.05)});
        return withBadge(person(0.02, 0.06, 0.8), key);
    }
    if (name == "person.badge.shield.checkmark.fill") {
        const Path badgeShield = QTransform::fromTranslate(0.54, 0.52).scale(0.44, 0.46).map(shield());
        return person(0.02, 0.06, 0.8).subtracted(badgeShield.united(stroked(badgeShield, 0.08))).united(
            badgeShield.subtracted(badgeCheck()));
    }
    if (name == "link") {
        // Two rounded links at 45 degrees, overlapping in the middle.
        QTransform turn;
        turn.translate(0.5, 0.5).rotate(-45).translate(-0.5, -0.5);
        return turn.map(unite({stroked(rect(0.06, 0.38, 0.5, 0.24, 0.12), kLine), stroked(rect(0.44, 0.38, 0.5, 0.24, 0.12), kLine)}));
    }
    if (name == "circle") return ring(0.5, 0.5, 0.42, kLine * 0.8);
    if (name == "globe") {
        Path meridian;
        meridian.addEllipse(QPointF(0.5, 0.5), 0.18, 0.42);
        return unite({ring(0.5, 0.5, 0.42, kLine * 0.8), stroked(meridian, kLine * 0.7),
                      stroked(polyline({{0.08, 0.5}, {0.92, 0.5}}), kLine * 0.7),
                      stroked(polyline({{0.16, 0.3}, {0.84, 0.3}}), kLine * 0.6),
                      stroked(polyline({{0.16, 0.7}, {0.84, 0.7}}), kLine * 0.6)});
    }
    if (name == "largecircle.fill.circle") return unite({ring(0.5, 0.5, 0.42, kLine * 0.8), circle(0.5, 0.5, 0.24)});
    if (name == "plus.circle") {
        return unite({ring(0.5, 0.5, 0.42, kLine * 0.8), stroked(polyline({{0.5, 0.3}, {0.5, 0.7}}), kLine),
                      stroked(polyline({{0.3, 0.5}, {0.7, 0.5}}), kLine)});
    }
    if (name == "play.fill") return polygon({{0.26, 0.12}, {0.88, 0.5}, {0.26, 0.88}});
    if (name == "clock.fill") {
        return circle(0.5, 0.5, 0.46).subtracted(stroked(polyline({{0.5, 0.24}, {0.5, 0.52}, {0.68, 0.62}}), kLine * 0.8));
    }
    if (name == "chevron.up") return chevron({{0.2, 0.64}, {0.5, 0.34}, {0.8, 0.64}});
    if (name == "chevron.down") return chevron({{0.2, 0.36}, {0.5, 0.66}, {0.8, 0.36}});
    if (name == "chevron.right") return chevron({{0.36, 0.2}, {0.66, 0.5}, {0.36, 0.8}});
    if (name == "safari.fill") {
        const Path needle = polygon({{0.66, 0.34}, {0.56, 0.56}, {0.34, 0.66}, {0.44, 0.44}});
        return circle(0.5, 0.5, 0.46).subtracted(needle.subtracted(polygon({{0.56, 0.56}, {0.34, 0.66}, {0.44, 0.44}})))
            .subtracted(stroked(polygon({{0.56, 0.56}, {0.34, 0.66}, {0.44, 0.44}}), 0.03));
    }
    if (name == "gear") return gear(0.5, 0.5, 0.4);
    if (name == "gearshape.2") return unite({gear(0.36, 0.6, 0.26), gear(0.74, 0.28, 0.18)});
    if (name == "sparkles") return unite({sparkle(0.4, 0.58, 0.38), sparkle(0.78, 0.2, 0.17), sparkle(0.84, 0.7, 0.1)});
    if (name == "macwindow") {
        // A window outline whose title bar is a solid band with three dots cut out at its left.
        const Path frame = rect(0.06, 0.14, 0.88, 0.72, 0.1);
        const Path band = frame.intersected(rect(0, 0, 1, 0.36));
        const Path dots = unite({circle(0.19, 0.25, 0.045), circle(0.31, 0.25, 0.045), circle(0.43, 0.25, 0.045)});
        return unite({stroked(frame, kLine * 0.8), band.subtracted(dots)});
    }
    if (name == "wrench.and.screwdriver") {
        QTransform left = QTransform::fromTranslate(0.5, 0.5).rotate(45);
        QTransform right = QTransform::fromTranslate(0.5, 0.5).rotate(-45);
        const Path wrench = unite({rect(-0.06, -0.3, 0.12, 0.7, 0.05), circle(0, -0.34, 0.13).subtracted(rect(-0.05, -0.52, 0.1, 0.2))});
        const Path screwdriver = unite({rect(-0.08, 0.06, 0.16, 0.36, 0.06), rect(-0.03, -0.42, 0.06, 0.5)});
        return unite({left.map(wrench), right.map(screwdriver)});
    }
    if (name == "puzzlepiece.extension") {
        const Path piece = unite({rect(0.14, 0.3, 0.56, 0.56, 0.06), circle(0.42, 0.25, 0.1), circle(0.75, 0.58, 0.1)});
        return stroked(piece, kLine * 0.8);
    }
    if (name == "rectangle.portrait.and.arrow.right.fill") {
        return unite({rect(0.08, 0.1, 0.5, 0.8, 0.08).subtracted(rect(0.4, 0.44, 0.2, 0.12)),
                      stroked(polyline({{0.44, 0.5}, {0.9, 0.5}}), kLine),
                      stroked(polyline({{0.76, 0.36}, {0.9, 0.5}, {0.76, 0.64}}), kLine)});
    }
    if (name == "figure.and.child.holdinghands") {
        auto figure = [](double x, double top, double height) {
            const double w = height * 0.34;
            return unite({circle(x, top + height * 0.1, height * 0.1),
                          rect(x - w / 2, top + height * 0.24, w, height * 0.42, w * 0.35),
                          stroked(polyline({{x - w * 0.25, top + height * 0.6}, {x - w * 0.25, top + height}}), w * 0.34),
                          stroked(polyline({{x + w * 0.25, top + height * 0.6}, {x + w * 0.25, top + height}}), w * 0.34)});
        };
        return unite({figure(0.32, 0.04, 0.92), figure(0.74, 0.36, 0.6),
                      stroked(polyline({{0.4, 0.5}, {0.55, 0.58}, {0.68, 0.6}}), 0.06)});
    }
    return {};
}

constexpr std::array<std::string_view, 41> kNames{
    "arrow.clockwise", "arrow.right.circle.fill", "checkmark.circle.fill", "checkmark.seal.fill",
    "checkmark.shield.fill", "chevron.down", "chevron.right", "chevron.up", "circle", "clock.fill",
    "exclamationmark.triangle", "exclamationmark.triangle.fill", "figure.and.child.holdinghands", "folder",
    "gear", "gearshape.2", "globe",
    "info.circle", "info.circle.fill", "largecircle.fill.circle", "link", "lock.shield", "macwindow", "person.2",
    "person.2.fill", "person.badge.key.fill", "person.badge.plus", "person.badge.shield.checkmark.fill",
    "person.crop.circle", "person.crop.circle.badge.checkmark", "play.fill", "plus.circle", "puzzlepiece.extension",
    "rectangle.portrait.and.arrow.right.fill", "safari.fill", "shield.checkered", "shield.fill", "sparkles",
    "wrench.and.screwdriver", "xmark.circle.fill", "xmark.octagon.fill"};
static_assert(std::ranges::is_sorted(kNames), "keep the names in order, so a new one has one place to go");

// A dashed box with a cross through it: plainly not a real symbol.
Path placeholder() {
    QPainterPathStroker dashes;
    dashes.setWidth(0.08);
    dashes.setDashPattern({1.5, 1.0});
    return unite({dashes.createStroke(rect(0.1, 0.1, 0.8, 0.8)), stroked(polyline({{0.25, 0.25}, {0.75, 0.75}}), 0.07),
                  stroked(polyline({{0.25, 0.75}, {0.75, 0.25}}), 0.07)});
}

}  // namespace

std::span<const std::string_view> drawnSymbolNames() { return kNames; }

bool isDrawnSymbol(std::string_view name) { return std::ranges::find(kNames, name) != kNames.end(); }

double symbolSide(double fontSize) { return std::round(fontSize * 1.2); }

void paintSymbol(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color) {
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side, side);
    const Path shape = isDrawnSymbol(name) ? drawn(name) : placeholder();
    painter.fillPath(shape, color);
    painter.restore();
}

SymbolView::SymbolView(std::string name, double fontSize, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), color_(std::move(color)) {
    const int side = static_cast<int>(symbolSide(fontSize));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setColor(std::function<QColor()> color) {
    color_ = std::move(color);
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSymbol(painter, QRectF(rect()), name_, color_ ? color_() : QColor(Qt::black));
}

SymbolTile::SymbolTile(std::string name, int side, double cornerRadius, double fontSize, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), cornerRadius_(cornerRadius), fontSize_(fontSize) {
    setFixedSize(side, side);
}

void SymbolTile::paintEvent(QPaintEvent*) {
    const VantorPalette& palette = currentPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.fillPath(square, palette.accentSoft);
    const double side = symbolSide(fontSize_);
    paintSymbol(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), name_, palette.accent);
}

}  // namespace norvale::app
