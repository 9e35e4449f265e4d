#include "design/dashboard_style.hpp"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPalette>

#include <array>

#include "design/fonts.hpp"
#include "design/symbols.hpp"
#include "design/text.hpp"

namespace norvale::app {

namespace {

constexpr std::array<TextStyleMetrics, 8> styleTable{{
    {TextStyle::largeTitle, 26, QFont::Normal},
    {TextStyle::title, 22, QFont::Normal},
    {TextStyle::title2, 17, QFont::Normal},
    {TextStyle::headline, 13, QFont::DemiBold},
    {TextStyle::subheadline, 11, QFont::Normal},
    {TextStyle::body, 13, QFont::Normal},
    {TextStyle::callout, 12, QFont::Normal},
    {TextStyle::caption, 10, QFont::Normal},
}};

}  // namespace

std::span<const TextStyleMetrics> textStyles() { return styleTable; }

QFont dashboardFont(TextStyle style, std::optional<QFont::Weight> weight, bool monospaced) {
    const TextStyleMetrics& metrics = styleTable[static_cast<std::size_t>(style)];
    const QFont::Weight chosen = weight.value_or(metrics.weight);
    return monospaced ? designMonospacedFont(metrics.size, chosen) : designFont(metrics.size, chosen);
}

bool followsPaletteChange(const QEvent& event) {
    return event.type() == QEvent::PaletteChange || event.type() == QEvent::ApplicationPaletteChange;
}

QColor dashboardColor(DashboardColor color) {
    const QPalette palette = QApplication::palette();
    switch (color) {
        case DashboardColor::primary: return palette.color(QPalette::WindowText);
        case DashboardColor::secondary: return palette.color(QPalette::PlaceholderText);
        case DashboardColor::green: return QColor(52, 199, 89);
        case DashboardColor::red: return QColor(255, 59, 48);
        case DashboardColor::orange: return QColor(255, 149, 0);
        case DashboardColor::blue: return QColor(0, 122, 255);
    }
    return palette.color(QPalette::WindowText);
}

DashboardLabel::DashboardLabel(const QString& text, TextStyle style, DashboardColor color,
                               std::optional<QFont::Weight> weight, QWidget* parent)
    : QLabel(parent), color_(color) {
    setTextFormat(Qt::PlainText);
    setFont(dashboardFont(style, weight));
    setText(text);
    applyColor();
}

void DashboardLabel::setColorRole(DashboardColor color) {
    color_ = color;
    applyColor();
}

void DashboardLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (followsPaletteChange(*event)) applyColor();
}

void DashboardLabel::applyColor() { setTextColor(this, dashboardColor(color_)); }

QPixmap symbolPixmap(std::string_view name, int side, const QColor& color) {
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paintSymbol(painter, QRectF(0, 0, side, side), name, color);
    return picture;
}

QPixmap dotPixmap(int side, const QColor& color) {
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, side, side));
    return picture;
}

}  // namespace norvale::app
