#include "design/step_heading.hpp"

#include "design/appearance.hpp"
#include "design/fonts.hpp"
#include "design/symbols.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace norvale::app {

namespace {

constexpr int kTileSide = 30;
constexpr double kTileRadius = 8;
constexpr double kIconSize = 15;

}  // namespace

IconTile::IconTile(std::string symbol, std::optional<QColor> tint, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), tint_(std::move(tint)) {
    setFixedSize(kTileSide, kTileSide);
}

QColor IconTile::tint() const { return tint_.value_or(currentPalette().accent); }

void IconTile::paintEvent(QPaintEvent*) {
    const VantorPalette& palette = currentPalette();
    const QColor color = tint();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(color, palette.isDark ? 0.18 : 0.12));
    painter.drawRoundedRect(QRectF(rect()), kTileRadius, kTileRadius);
    const double side = symbolSide(kIconSize);
    paintSymbol(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), symbol_, color);
}

StepHeading::StepHeading(std::string icon, std::optional<QColor> iconTint, const QString& title,
                         const std::optional<QString>& subtitle, QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    tile_ = new IconTile(std::move(icon), std::move(iconTint), this);
    title_ = new DesignLabel(title, TextMarkup::plain, designFont(20, QFont::Bold), &VantorPalette::ink, this);
    title_->setObjectName(QStringLiteral("StepHeadingTitle"));
    // A long title wraps rather than widen the page past a narrow window.
    title_->setWordWrap(true);
    titleRow->addWidget(tile_, 0, Qt::AlignVCenter);
    // The title takes the row's free width, so it keeps to one line wherever that line fits.
    titleRow->addWidget(title_, 1, Qt::AlignVCenter);
    titleRow->addSpacing(8);
    if (trailing != nullptr) {
        trailing->setParent(this);
        titleRow->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    column->addLayout(titleRow);

    if (subtitle && !subtitle->isEmpty()) {
        subtitle_ = new DesignLabel(*subtitle, TextMarkup::emphasis, designFont(13.5), &VantorPalette::muted, this);
        subtitle_->setObjectName(QStringLiteral("StepHeadingSubtitle"));
        subtitle_->setWordWrap(true);
        column->addWidget(subtitle_);
    }
}

}  // namespace norvale::app
