#include "design/cards.hpp"

#include "design/appearance.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>

#include <cmath>
#include <functional>

namespace norvale::app {

namespace {

constexpr double kCardRadius = 12;

SurfaceLook cardLook(const VantorPalette& palette, QColor fill, QColor border, double borderWidth) {
    return {.fill = std::move(fill),
            .border = std::move(border),
            .borderWidth = borderWidth,
            .radius = kCardRadius,
            .shadow = cardShadow(palette),
            .shadowBlur = 4,
            .shadowOffsetY = 1};
}

ShadowRoom cardShadowRoom() { return shadowRoom(4, 1); }

}  // namespace

SurfaceLook choiceCardLook(const VantorPalette& palette, bool isSelected, bool isHovered) {
    const QColor fill = isHovered && !isSelected ? palette.cardSubtle : palette.card;
    if (isSelected) return cardLook(palette, fill, palette.accent, 1.5);
    if (isHovered) return cardLook(palette, fill, palette.accentBorder, 1);
    return cardLook(palette, fill, palette.line, 1);
}

SurfaceLook wizardCardLook(const VantorPalette& palette, bool isHighlighted) {
    return isHighlighted ? cardLook(palette, palette.card, palette.accent, 1.5)
                         : cardLook(palette, palette.card, palette.line, 1);
}

SurfaceLook groupedRowCardLook(const VantorPalette& palette) { return cardLook(palette, palette.card, palette.line, 1); }

CardBase::CardBase(int padding, int spacing, QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout(this)), content_(column_) {
    const ShadowRoom room = cardShadowRoom();
    const int side = static_cast<int>(room.side);
    column_->setContentsMargins(padding + side, padding + static_cast<int>(room.top), padding + side,
                                padding + static_cast<int>(room.bottom));
    column_->setSpacing(spacing);
    column_->setAlignment(Qt::AlignTop);  // full width, content at the top
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QRectF CardBase::shape() const {
    const ShadowRoom room = cardShadowRoom();
    return QRectF(rect()).adjusted(room.side, room.top, -room.side, -room.bottom);
}

void CardBase::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSurface(painter, shape(), look());
}

WizardCard::WizardCard(int padding, int spacing, bool isHighlighted, QWidget* parent)
    : CardBase(padding, spacing, parent), highlighted_(isHighlighted) {}

void WizardCard::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    update();
}

SurfaceLook WizardCard::look() const { return wizardCardLook(currentPalette(), highlighted_); }

namespace {

// The card's outline alone, laid over the rows.
class CardOutline final : public QWidget {
public:
    CardOutline(std::function<QRectF()> shape, QWidget* parent) : QWidget(parent), shape_(std::move(shape)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        SurfaceLook look = groupedRowCardLook(currentPalette());
        look.fill = Qt::transparent;
        look.shadow.reset();
        QPainter painter(this);
        paintSurface(painter, shape_(), look);
    }

private:
    std::function<QRectF()> shape_;
};

}  // namespace

GroupedRowCard::GroupedRowCard(QWidget* parent) : CardBase(0, 0, parent), rows_(new QWidget(this)) {
    auto* rows = new QVBoxLayout(rows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    column()->addWidget(rows_);
    setContent(rows);
    outline_ = new CardOutline([this] { return shape(); }, this);
}

SurfaceLook GroupedRowCard::look() const { return groupedRowCardLook(currentPalette()); }

void GroupedRowCard::resizeEvent(QResizeEvent* event) {
    CardBase::resizeEvent(event);
    outline_->setGeometry(rect());
    outline_->raise();
    // The rows' corners are cut along the card's rounded outline.
    QPainterPath outline;
    outline.addRoundedRect(shape().translated(-rows_->pos()), kCardRadius, kCardRadius);
    rows_->setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

ChoiceCard::ChoiceCard(bool isSelected, int padding, QWidget* parent)
    : CardBase(padding, 0, parent), selected_(isSelected) {
    setAttribute(Qt::WA_Hover);
}

void ChoiceCard::setSelected(bool selected) {
    selected_ = selected;
    update();
}

SurfaceLook ChoiceCard::look() const { return choiceCardLook(currentPalette(), selected_, hovered_); }

void ChoiceCard::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    CardBase::enterEvent(event);
}

void ChoiceCard::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    CardBase::leaveEvent(event);
}

void ChoiceCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    CardBase::mouseReleaseEvent(event);
}

}  // namespace norvale::app
