#include "windows/expander_card.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <algorithm>

#include "windows/card_text.hpp"
#include "windows/colour_opacity.hpp"
#include "windows/symbol_glyph.hpp"

namespace norvale::agent {

namespace {

// A button without chrome of its own: its children draw it, and its whole rectangle takes the click.
class PlainButton final : public QAbstractButton {
public:
    explicit PlainButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override {}
};

// A one-pixel rule across the card, inset 10 on each side.
class Divider final : public QWidget {
public:
    Divider(double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) { setFixedHeight(1); }
    void setOpacity(double opacity) {
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(static_cast<float>(line.alphaF() * 0.12 * opacity_));
        painter.fillRect(QRect(10, 0, std::max(0, width() - 20), 1), line);
    }

private:
    double opacity_;
};

QLabel* passiveLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

ExpanderCardLook expanderCardLook(EMVisualStyle style, bool isExpanded, const std::optional<QString>& badgeText) {
    const bool glass = style == EMVisualStyle::glass;
    return ExpanderCardLook{
        .chevronSymbol = isExpanded ? "chevron.down" : "chevron.right",
        // An empty text would draw an empty capsule, which says nothing.
        .showsBadge = badgeText.has_value() && !badgeText->isEmpty(),
        .showsContent = isExpanded,
        .tileOpacity = glass ? 0.2 : 0.16,
        .dividerOpacity = glass ? 0.45 : 1.0,
    };
}

ExpanderCard::ExpanderCard(std::string symbolName, QColor iconColor, QString title, std::optional<QString> badgeText,
                           QColor badgeColor, EMVisualStyle style, bool& isExpanded, ContentBuilder content,
                           QWidget* parent)
    : QWidget(parent),
      symbolName_(std::move(symbolName)),
      iconColor_(iconColor),
      badgeText_(std::move(badgeText)),
      badgeColor_(badgeColor),
      style_(style),
      isExpanded_(isExpanded),
      build_(std::move(content)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    header_ = new PlainButton(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);

    tile_ = passiveLabel(header_);
    tile_->setFixedSize(26, 26);
    tile_->setAlignment(Qt::AlignCenter);
    tile_->setFont(cardFont(font(), 12, QFont::Bold));
    tile_->setText(symbolGlyph(symbolName_));
    row->addWidget(tile_);

    title_ = new OneLineLabel(title, header_);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_->setFont(cardFont(font(), 13.5, QFont::Bold));
    row->addWidget(title_, 1);

    chevron_ = passiveLabel(header_);
    chevron_->setFixedWidth(14);
    chevron_->setAlignment(Qt::AlignCenter);
    chevron_->setFont(cardFont(font(), 10.5, QFont::Bold));
    row->addWidget(chevron_);

    layout_->addWidget(header_);
    connect(header_, &QAbstractButton::clicked, this, [this] { toggle(); });

    setBadge(badgeText_, badgeColor_);
    restyle();
    showState();
}

ExpanderCardLook ExpanderCard::look() const { return expanderCardLook(style_, isExpanded_, badgeText_); }

void ExpanderCard::toggle() {
    isExpanded_ = !isExpanded_;
    showState();
    emit expandedChanged(isExpanded_);
}

void ExpanderCard::rebuildContent() {
    if (!isExpanded_) return;
    if (content_) {
        drop(content_, false);
        content_ = nullptr;
    }
    showState();
}

void ExpanderCard::setBadge(std::optional<QString> text, QColor color) {
    badgeText_ = std::move(text);
    badgeColor_ = color;
    const bool shows = look().showsBadge;
    if (!shows) {
        if (badge_) {
            delete badge_;
            badge_ = nullptr;
        }
        return;
    }
    if (!badge_) {
        badge_ = passiveLabel(header_);
        badge_->setFont(cardFont(font(), 11, QFont::Bold));
        auto* row = static_cast<QHBoxLayout*>(header_->layout());
        // Before the chevron, which stays at the trailing edge.
        row->insertWidget(row->indexOf(chevron_), badge_);
    }
    badge_->setText(*badgeText_);
    const int height = badge_->fontMetrics().height() + 6;
    badge_->setFixedHeight(height);
    badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border: 1px solid %3;"
                                         " border-radius: %4px; padding: 0px 8px; }")
                              .arg(argbWithOpacity(badgeColor_, 1.0), argbWithOpacity(badgeColor_, 0.18),
                                   argbWithOpacity(badgeColor_, 0.32))
                              .arg(height / 2));
}

void ExpanderCard::setVisualStyle(EMVisualStyle style) {
    if (style == style_) return;
    style_ = style;
    restyle();
    update();
}

GlassSurface ExpanderCard::surface() const {
    return glassCard(style_, cornerRadius, std::nullopt, SurfaceColors::fromPalette(palette()));
}

void ExpanderCard::showState() {
    const ExpanderCardLook shown = look();
    chevron_->setText(symbolGlyph(shown.chevronSymbol));
    if (!shown.showsContent) {
        if (divider_) drop(divider_, false);
        if (content_) drop(content_, true);
        divider_ = nullptr;
        content_ = nullptr;
        return;
    }
    if (!divider_) {
        divider_ = new Divider(shown.dividerOpacity, this);
        layout_->addWidget(divider_);
    }
    if (!content_) {
        content_ = new QWidget(this);
        auto* stack = new QVBoxLayout(content_);
        stack->setContentsMargins(12, 12, 12, 12);
        stack->setSpacing(0);
        if (build_) {
            if (QWidget* built = build_()) stack->addWidget(built);
        }
        layout_->addWidget(content_);
        if (foldMilliseconds_ > 0 && isVisible()) {
            // Unfolds from nothing to its full height, then is free to grow with its rows.
            content_->setMaximumHeight(0);
            auto* unfold = new QPropertyAnimation(content_, "maximumHeight", content_);
            unfold->setDuration(foldMilliseconds_);
            unfold->setEasingCurve(QEasingCurve::InOutQuad);
            unfold->setStartValue(0);
            unfold->setEndValue(std::max(1, content_->sizeHint().height()));
            QWidget* unfolding = content_;
            connect(unfold, &QPropertyAnimation::finished, unfolding,
                    [unfolding] { unfolding->setMaximumHeight(QWIDGETSIZE_MAX); });
            unfold->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
}

void ExpanderCard::drop(QWidget* part, bool animated) {
    // Deleted later, not now: the caller may be running inside a signal of the old content.
    const auto remove = [this, part] {
        part->hide();
        layout_->removeWidget(part);
        part->deleteLater();
    };
    if (!animated || foldMilliseconds_ <= 0 || !isVisible()) {
        remove();
        return;
    }
    // A fold stops an unfolding still under way, so the two do not pull against each other.
    for (auto* running : part->findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly)) running->stop();
    auto* fold = new QPropertyAnimation(part, "maximumHeight", part);
    fold->setDuration(foldMilliseconds_);
    fold->setEasingCurve(QEasingCurve::InOutQuad);
    fold->setStartValue(part->height());
    fold->setEndValue(0);
    connect(fold, &QPropertyAnimation::finished, part, remove);
    fold->start(QAbstractAnimation::DeleteWhenStopped);
}

void ExpanderCard::restyle() {
    const ExpanderCardLook shown = look();
    tile_->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border-radius: 7px; }")
                             .arg(argbWithOpacity(iconColor_, 1.0), argbWithOpacity(iconColor_, shown.tileOpacity)));
    setTextColor(chevron_, secondaryTextColor(palette()));
    if (divider_) static_cast<Divider*>(divider_)->setOpacity(shown.dividerOpacity);
}

void ExpanderCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

void ExpanderCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGlassBackground(painter, QRectF(rect()), surface());
}

}  // namespace norvale::agent
