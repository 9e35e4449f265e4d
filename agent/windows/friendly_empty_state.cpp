#include "windows/friendly_empty_state.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace norvale::agent {
namespace {

void setFontSize(QWidget& widget, double size, QFont::Weight weight) {
    QFont font = widget.font();
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(weight);
    widget.setFont(font);
}

// The emoji on its faint rounded tile.
class EmojiTile final : public QLabel {
public:
    EmojiTile(const QString& emoji, QWidget* parent) : QLabel(emoji, parent) {
        setFixedSize(34, 34);
        setAlignment(Qt::AlignCenter);
        setTextFormat(Qt::PlainText);
        setFontSize(*this, 20, QFont::Normal);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor tile = palette().color(QPalette::WindowText);
            tile.setAlphaF(0.04f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(tile);
            painter.drawRoundedRect(QRectF(rect()), 8.0, 8.0);
        }
        QLabel::paintEvent(event);
    }
};

}  // namespace

std::optional<EmptyStateContent> emptyStateFor(StatusCard card) {
    switch (card) {
        case StatusCard::activeApps:
            return EmptyStateContent{QString::fromUtf8("\U0001F3AE"), QStringLiteral("No tracked apps open right now"),
                                     QStringLiteral("Open a game or app and it will show up here.")};
        case StatusCard::appTimers:
            return EmptyStateContent{QString::fromUtf8("\U0001F308"), QStringLiteral("No app timers set for today!"),
                                     QStringLiteral("Enjoy your free play time.")};
        case StatusCard::recentUpdates:
            return EmptyStateContent{QString::fromUtf8("\u2728"), QStringLiteral("All quiet today!"),
                                     QStringLiteral("Time warnings and updates from your parent will appear here.")};
        case StatusCard::permissionRequests:
            break;
    }
    return std::nullopt;
}

bool statusCardShown(StatusCard card, std::size_t entries) {
    return entries > 0 || emptyStateFor(card).has_value();
}

FriendlyEmptyState::FriendlyEmptyState(EmptyStateContent content, QWidget* parent)
    : QWidget(parent), content_(std::move(content)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);

    emoji_ = new EmojiTile(content_.emoji, this);
    emoji_->setObjectName(QStringLiteral("emoji"));
    row->addWidget(emoji_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(content_.title, this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setTextFormat(Qt::PlainText);
    setFontSize(*title_, 12, QFont::DemiBold);
    subtitle_ = new QLabel(content_.subtitle, this);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    setFontSize(*subtitle_, 11, QFont::Normal);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    // The texts take the free width, so the subtitle wraps only when the card is too narrow for it;
    // each text keeps to the leading edge.
    row->addLayout(texts, 1);
}

EmptyStateSwitch::EmptyStateSwitch(EmptyStateContent empty, QWidget* list, QWidget* parent)
    : QWidget(parent), list_(list) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    empty_ = new FriendlyEmptyState(std::move(empty), this);
    stack_->addWidget(empty_);
    stack_->addWidget(list_);
    setEntryCount(0);
}

void EmptyStateSwitch::setEntryCount(std::size_t entries) {
    stack_->setCurrentWidget(entries == 0 ? static_cast<QWidget*>(empty_) : list_);
}

bool EmptyStateSwitch::showsEmptyState() const { return stack_->currentWidget() == empty_; }

}  // namespace norvale::agent
