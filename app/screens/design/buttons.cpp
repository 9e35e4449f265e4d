#include "design/buttons.hpp"

#include "design/appearance.hpp"
#include "design/fonts.hpp"
#include "design/symbols.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace norvale::app {

namespace {

constexpr int kSymbolGap = 6;

ButtonLook primaryLook(const VantorPalette& palette, bool compact, ButtonState state) {
    QColor fill = palette.accent;
    if (!state.enabled) {
        fill = withOpacity(palette.accent, 0.35);
    } else if (state.pressed) {
        fill = withOpacity(palette.accentHover, 0.9);
    } else if (state.hovered) {
        fill = palette.accentHover;
    }
    return {.fontSize = compact ? 12.5 : 13.5,
            .weight = QFont::DemiBold,
            .label = state.enabled ? palette.accentInk : withOpacity(palette.accentInk, 0.75),
            .paddingX = compact ? 12 : 16,
            .paddingY = compact ? 6 : 8,
            .surface = {.fill = fill,
                        .border = QColor(),
                        .borderWidth = 0,
                        .radius = compact ? 7.0 : 8.0,
                        .shadow = std::nullopt,
                        .shadowBlur = 0,
                        .shadowOffsetY = 0}};
}

ButtonLook secondaryLook(const VantorPalette& palette, bool compact, ButtonState state) {
    // The background follows the pointer even on a disabled button; the outline only on an enabled one.
    QColor fill = palette.card;
    if (state.pressed) {
        fill = palette.accentSoft;
    } else if (state.hovered) {
        fill = palette.cardSubtle;
    }
    return {.fontSize = compact ? 12.5 : 13.5,
            .weight = QFont::Medium,
            .label = state.enabled ? palette.ink : palette.faint,
            .paddingX = compact ? 10 : 14,
            .paddingY = compact ? 5 : 8,
            .surface = {.fill = fill,
                        .border = state.hovered && state.enabled ? palette.accentBorder : palette.line,
                        .borderWidth = 1,
                        .radius = compact ? 7.0 : 8.0,
                        .shadow = std::nullopt,
                        .shadowBlur = 0,
                        .shadowOffsetY = 0}};
}

}  // namespace

ButtonLook buttonLook(const VantorPalette& palette, const VantorButtonStyle& style, ButtonState state) {
    if (const auto* primary = std::get_if<VantorPrimaryButtonStyle>(&style)) {
        return primaryLook(palette, primary->compact, state);
    }
    return secondaryLook(palette, std::get<VantorSecondaryButtonStyle>(style).compact, state);
}

VantorButton::VantorButton(const QString& label, VantorButtonStyle style, QWidget* parent, std::string symbol)
    : QAbstractButton(parent), style_(style), symbol_(std::move(symbol)) {
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLabel(label);
}

void VantorButton::setLabel(const QString& label) {
    // Kept out of QAbstractButton's text, which would read "&" as a keyboard shortcut.
    label_ = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

ButtonState VantorButton::state() const { return {.enabled = isEnabled(), .pressed = isDown(), .hovered = hovered_}; }

QSize VantorButton::sizeHint() const {
    const ButtonLook look = buttonLook(currentPalette(), style_, {});
    const QFontMetricsF metrics(designFont(look.fontSize, look.weight));
    double width = metrics.horizontalAdvance(label_);
    if (!symbol_.empty()) width += symbolSide(look.fontSize) + (label_.isEmpty() ? 0 : kSymbolGap);
    const double height = std::max(metrics.height(), symbol_.empty() ? 0.0 : symbolSide(look.fontSize));
    return {static_cast<int>(std::ceil(width)) + 2 * look.paddingX, static_cast<int>(std::ceil(height)) + 2 * look.paddingY};
}

QSize VantorButton::minimumSizeHint() const { return sizeHint(); }

void VantorButton::paintEvent(QPaintEvent*) {
    const ButtonLook look = buttonLook(currentPalette(), style_, state());
    QPainter painter(this);
    paintSurface(painter, QRectF(rect()), look.surface);

    const QFont font = designFont(look.fontSize, look.weight);
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(label_);
    const double side = symbol_.empty() ? 0 : symbolSide(look.fontSize);
    const double gap = symbol_.empty() || label_.isEmpty() ? 0 : kSymbolGap;
    double x = (width() - (side + gap + textWidth)) / 2;
    if (!symbol_.empty()) {
        paintSymbol(painter, QRectF(x, (height() - side) / 2, side, side), symbol_, look.label);
        x += side + gap;
    }
    painter.setFont(font);
    painter.setPen(look.label);
    // Drawn as typed: no mnemonic, no markup.
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label_);
}

void VantorButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void VantorButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace norvale::app
