#include "presentation/alert_popup_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace norvale::agent {
namespace {

constexpr int padding = 14;
constexpr double cornerRadius = 12;

// The thin rounded bar at the left of the card.
class AccentBar final : public QWidget {
public:
    explicit AccentBar(QWidget* parent) : QWidget(parent) { setFixedWidth(4); }
    void setColor(QColor color) {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawRoundedRect(rect(), 2, 2);
    }

private:
    QColor color_;
};

}  // namespace

AlertPopupView::AlertPopupView(std::function<void()> onClick)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      onClick_(std::move(onClick)),
      accent_(accentColor(false)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(width);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(12);
    auto* bar = new AccentBar(this);
    accentBar_ = bar;
    row->addWidget(bar);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(6);
    title_ = new QLabel(this);
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    title_->setWordWrap(true);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    for (auto* label : {title_, message_}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    }
    texts->addWidget(title_);
    texts->addWidget(message_);
    texts->addStretch();
    row->addLayout(texts, 1);
}

QColor AlertPopupView::accentColor(bool isError) {
    return isError ? QColor(232, 76, 61) : QColor(245, 166, 35);
}

void AlertPopupView::setContent(const AlertPopupContent& content) {
    title_->setText(QString::fromStdString(content.title));
    message_->setText(QString::fromStdString(content.message));
    accent_ = accentColor(content.isError);
    static_cast<AccentBar*>(accentBar_)->setColor(accent_);
    update();
}

int AlertPopupView::fittingHeight() const {
    const auto* row = layout();
    const int needed = row->hasHeightForWidth() ? row->totalHeightForWidth(width) : row->totalSizeHint().height();
    return std::max(needed, minimumHeight);
}

QString AlertPopupView::titleText() const { return title_->text(); }
QString AlertPopupView::messageText() const { return message_->text(); }

void AlertPopupView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(card, palette().color(QPalette::Window));
    QColor border = accent_;
    border.setAlphaF(0.6f);
    painter.setPen(QPen(border, 1));
    painter.drawPath(card);
}

void AlertPopupView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
}

}  // namespace norvale::agent
