#include "design/badges.hpp"

#include "design/appearance.hpp"
#include "design/fonts.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace norvale::app {

namespace {

constexpr int kBadgeSide = 22;
constexpr double kPillTextSize = 10;
constexpr int kPillPaddingX = 7;
constexpr int kPillPaddingY = 2;

}  // namespace

StepBadge::StepBadge(int number, QWidget* parent) : QWidget(parent), number_(number) {
    setFixedSize(kBadgeSide, kBadgeSide);
    setAccessibleName(QString::number(number));
}

void StepBadge::paintEvent(QPaintEvent*) {
    const VantorPalette& palette = currentPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.accentSoft);
    painter.drawEllipse(QRectF(rect()));
    painter.setFont(designFont(12, QFont::Bold));
    painter.setPen(palette.accent);
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, QString::number(number_));
}

PillBadge::PillBadge(const QString& text, ColorSource foreground, ColorSource background, QWidget* parent)
    : QWidget(parent), text_(text), foreground_(std::move(foreground)), background_(std::move(background)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

QSize PillBadge::sizeHint() const {
    const QFontMetricsF metrics(designFont(kPillTextSize, QFont::Bold));
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 2 * kPillPaddingX,
            static_cast<int>(std::ceil(metrics.height())) + 2 * kPillPaddingY};
}

QSize PillBadge::minimumSizeHint() const { return sizeHint(); }

void PillBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(resolve(background_));
    const double radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    painter.setFont(designFont(kPillTextSize, QFont::Bold));
    painter.setPen(resolve(foreground_));
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

}  // namespace norvale::app
