#include "design/message_text.hpp"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include "design/text.hpp"

namespace norvale::app {

MessageExcerpt excerptOf(const QString& message, int lastLines) {
    QStringList lines = message.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    }
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
    MessageExcerpt excerpt;
    excerpt.whole = lines.join(QLatin1Char('\n'));
    excerpt.lineCount = static_cast<int>(lines.size());
    if (lines.size() <= lastLines + 2) {
        excerpt.excerpt = excerpt.whole;
        return excerpt;
    }
    QStringList shown{lines.front(), QStringLiteral("\u2026")};
    shown.append(lines.mid(lines.size() - lastLines));
    excerpt.excerpt = shown.join(QLatin1Char('\n'));
    return excerpt;
}

LinkButton::LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Link));
    painter.drawText(rect().adjusted(1, 1, -1, -1), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

MessageText::MessageText(QLabel* label, const QString& message, QWidget* parent)
    : QWidget(parent), label_(label), more_(new LinkButton(QString())) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(label_);
    more_->setObjectName(QStringLiteral("MessageMoreLink"));
    more_->setFont(label_->font());
    column->addWidget(more_, 0, Qt::AlignLeft);
    connect(more_, &QAbstractButton::clicked, this, [this] {
        showsAll_ = !showsAll_;
        showMessage();
    });
    setMessage(message);
}

void MessageText::setMessage(const QString& message) {
    message_ = excerptOf(message);
    showsAll_ = false;
    showMessage();
}

void MessageText::showMessage() {
    const QString& text = showsAll_ || !message_.shortened() ? message_.whole : message_.excerpt;
    if (auto* design = qobject_cast<DesignLabel*>(label_)) {
        design->setSourceText(text);
    } else {
        label_->setText(text);
    }
    more_->setVisible(message_.shortened());
    more_->setText(showsAll_ ? QStringLiteral("Show fewer lines")
                             : QStringLiteral("Show all %1 lines").arg(message_.lineCount));
}

}  // namespace norvale::app
