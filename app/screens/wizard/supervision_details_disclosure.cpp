#include "wizard/supervision_details_disclosure.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "design/appearance.hpp"
#include "design/fonts.hpp"
#include "design/symbols.hpp"
#include "design/text.hpp"

namespace norvale::app {

namespace {

// The header: the whole row is clickable and lies on a soft rounded plate with a hairline.
class DisclosureHeader final : public QAbstractButton {
public:
    explicit DisclosureHeader(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("What this does"));
    }

    QSize sizeHint() const override { return layout() != nullptr ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() != nullptr ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        const VantorPalette& palette = currentPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.fillPath(plate, palette.cardSubtle);
        painter.setPen(QPen(palette.hair, 1));
        painter.drawPath(plate);
    }
};

QColor accentNow() { return currentPalette().accent; }

}  // namespace

SupervisionDetailsDisclosure::SupervisionDetailsDisclosure(std::vector<QString> bullets, QWidget* parent)
    : QWidget(parent), header_(new DisclosureHeader()), list_(new QWidget()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    auto* title = new DesignLabel(QStringLiteral("What this does"), TextMarkup::plain, designFont(12.5, QFont::DemiBold),
                                  &VantorPalette::accent);
    // Clicks anywhere on the row reach the header.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    chevronUp_ = new SymbolView("chevron.up", 11, accentNow);
    chevronDown_ = new SymbolView("chevron.down", 11, accentNow);
    for (SymbolView* chevron : {chevronUp_, chevronDown_}) {
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(chevron, 0, Qt::AlignVCenter);
    }
    column->addWidget(header_);
    connect(header_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });

    auto* rows = new QVBoxLayout(list_);
    rows->setContentsMargins(6, 0, 6, 2);
    rows->setSpacing(5);
    for (const QString& bullet : bullets) {
        auto* line = new QHBoxLayout();
        line->setSpacing(8);
        line->addWidget(new DesignLabel(QStringLiteral("\u2022"), TextMarkup::plain, designFont(13), &VantorPalette::accent),
                        0, Qt::AlignTop);
        // Shown as typed: the bullets are fixed sentences, never looked up.
        auto* text = new DesignLabel(bullet, TextMarkup::plain, designFont(12.5), &VantorPalette::muted);
        text->setWordWrap(true);
        line->addWidget(text, 1, Qt::AlignTop);
        rows->addLayout(line);
        bulletLabels_.push_back(text);
    }
    column->addWidget(list_);
    setExpanded(false);
}

void SupervisionDetailsDisclosure::setExpanded(bool expanded) {
    const bool changed = expanded != expanded_;
    expanded_ = expanded;
    chevronUp_->setVisible(expanded);
    chevronDown_->setVisible(!expanded);
    list_->setVisible(expanded);
    if (changed) emit expandedChanged(expanded);
}

const std::string& SupervisionDetailsDisclosure::chevron() const {
    return expanded_ ? chevronUp_->name() : chevronDown_->name();
}

}  // namespace norvale::app
