#include "design/control_style.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include "design/appearance.hpp"

namespace norvale::app {

namespace {

// The ring of a mark not chosen, in the faint ink: visible on the page and on cards alike.
QColor ringColor(const QStyleOption& option) {
    QColor ring = currentPalette().faint;
    if (!(option.state & QStyle::State_Enabled)) ring.setAlphaF(0.5F);
    return ring;
}

bool keyboardFocused(const QStyleOption& option) {
    return (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
}

void paintRadio(const QStyleOption& option, QPainter& painter) {
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPalette& colors = option.palette;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_On) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.color(QPalette::Highlight));
        painter.drawEllipse(box);
        painter.setBrush(colors.color(QPalette::HighlightedText));
        const double dot = box.width() * 0.18;
        painter.drawEllipse(box.center(), dot, dot);
    } else {
        painter.setPen(QPen(keyboardFocused(option) ? colors.color(QPalette::Highlight) : ringColor(option), 1));
        painter.setBrush(colors.color(QPalette::Base));
        painter.drawEllipse(box);
    }
    painter.restore();
}

void paintCheckBox(const QStyleOption& option, QPainter& painter) {
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPalette& colors = option.palette;
    const bool checked = option.state & QStyle::State_On;
    const bool partly = option.state & QStyle::State_NoChange;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (checked || partly) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.color(QPalette::Highlight));
        painter.drawRoundedRect(box, 3, 3);
        QPen mark(colors.color(QPalette::HighlightedText), box.width() * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(mark);
        painter.setBrush(Qt::NoBrush);
        const double w = box.width();
        const QPointF origin = box.topLeft();
        if (partly) {
            painter.drawLine(origin + QPointF(w * 0.27, w * 0.5), origin + QPointF(w * 0.73, w * 0.5));
        } else {
            QPainterPath tick;
            tick.moveTo(origin + QPointF(w * 0.25, w * 0.52));
            tick.lineTo(origin + QPointF(w * 0.43, w * 0.7));
            tick.lineTo(origin + QPointF(w * 0.76, w * 0.31));
            painter.drawPath(tick);
        }
    } else {
        painter.setPen(QPen(keyboardFocused(option) ? colors.color(QPalette::Highlight) : ringColor(option), 1));
        painter.setBrush(colors.color(QPalette::Base));
        painter.drawRoundedRect(box, 3, 3);
    }
    painter.restore();
}

// `icon` redrawn in `color` wherever it is not transparent: a symbol drawn for words in one colour,
// made to match words in another.
QIcon tinted(const QIcon& icon, const QSize& size, qreal ratio, const QColor& color) {
    QPixmap picture = icon.pixmap(size, ratio);
    if (picture.isNull()) return icon;
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), color);
    painter.end();
    return QIcon(picture);
}

}  // namespace

ControlStyle::ControlStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    if (option != nullptr && painter != nullptr) {
        if (element == PE_IndicatorRadioButton) return paintRadio(*option, *painter);
        if (element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck) {
            return paintCheckBox(*option, *painter);
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ControlStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    const bool prominent = button != nullptr && (button->state & State_Enabled) &&
                           (button->features & QStyleOptionButton::DefaultButton) &&
                           !(button->features & QStyleOptionButton::Flat);
    if (prominent && element == CE_PushButtonBevel) {
        QColor fill = button->palette.color(QPalette::Highlight);
        if (button->state & State_Sunken) {
            fill = fill.darker(112);
        } else if (button->state & State_MouseOver) {
            fill = fill.lighter(108);
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(button->rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter->restore();
        return;
    }
    if (prominent && element == CE_PushButtonLabel) {
        QStyleOptionButton label = *button;
        const QColor ink = button->palette.color(QPalette::HighlightedText);
        label.palette.setColor(QPalette::ButtonText, ink);
        if (!label.icon.isNull()) label.icon = tinted(label.icon, label.iconSize, painter->device()->devicePixelRatioF(), ink);
        return QProxyStyle::drawControl(element, &label, painter, widget);
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QSize ControlStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                     const QWidget* widget) const {
    QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    if (type == CT_PushButton) size = size.expandedTo(contents + QSize(2 * 12, 2 * 6));
    return size;
}

}  // namespace norvale::app
