#include "windows/card_text.hpp"

#include <QEvent>
#include <algorithm>
#include <QFontMetrics>
#include <QResizeEvent>

namespace norvale::agent {

QFont cardFont(const QFont& base, double pointSize, QFont::Weight weight) {
    QFont font = base;
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

QColor secondaryTextColor(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(static_cast<float>(color.alphaF() * 0.6));
    return color;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* wrappingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

OneLineLabel::OneLineLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refit();
}

void OneLineLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    updateGeometry();
    refit();
}

QString OneLineLabel::fitted(const QString& text, const QFontMetrics& metrics, int width) {
    return metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
}

QSize OneLineLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(full_) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

QSize OneLineLabel::minimumSizeHint() const {
    // Narrow enough for an ellipsis alone: the layout may give the label less than its text.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height()};
}

void OneLineLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void OneLineLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        refit();
    }
}

void OneLineLabel::refit() {
    const int width = contentsRect().width() - 2 * margin();
    const QString shown = fitted(full_, QFontMetrics(font()), width);
    if (shown != text()) setText(shown);
}

}  // namespace norvale::agent
