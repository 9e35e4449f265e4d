#include "windows/inline_banner.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "windows/colour_opacity.hpp"
#include "windows/glass_surface.hpp"
#include "windows/system_symbol.hpp"

namespace norvale::agent {
namespace {

constexpr double cornerRadius = 10.0;
constexpr int iconSize = 14;

QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

// Sizes are in the same units as the rest of the window's layout (device-independent pixels).
void setFontSize(QWidget& widget, double size, QFont::Weight weight) {
    QFont font = widget.font();
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(weight);
    widget.setFont(font);
}

// The banner's symbol in the tint, from the one table of the window's symbols.
QPixmap symbolPixmap(const QString& systemImage, const QColor& tint) {
    QPixmap pixmap(iconSize, iconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSystemSymbol(painter, QRectF(pixmap.rect()), systemImage.toStdString(), tint);
    return pixmap;
}

}  // namespace

std::vector<InlineBannerContent> statusBanners(const QString& notificationAuthorizationMessage,
                                               const QString& lastError,
                                               std::function<void()> turnOnNotifications) {
    std::vector<InlineBannerContent> banners;
    if (!notificationAuthorizationMessage.isEmpty()) {
        banners.push_back(InlineBannerContent{
            .systemImage = QStringLiteral("bell.badge.fill"),
            .text = notificationAuthorizationMessage,
            .tint = BrandTheme::amber(),
            .actionTitle = QStringLiteral("Turn On"),
            .action = std::move(turnOnNotifications),
        });
    }
    if (!lastError.isEmpty()) {
        banners.push_back(InlineBannerContent{
            .systemImage = QStringLiteral("exclamationmark.triangle.fill"),
            .text = lastError,
            .tint = BrandTheme::red(),
        });
    }
    return banners;
}

InlineBanner::InlineBanner(InlineBannerContent content, EMVisualStyle style, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), style_(style) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);

    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("symbol"));
    symbol->setFixedSize(iconSize, iconSize);
    symbol->setPixmap(symbolPixmap(content_.systemImage, content_.tint));
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    message_ = new QLabel(content_.text, this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFontSize(*message_, 11.5, QFont::Medium);
    row->addWidget(message_, 1, Qt::AlignVCenter);

    if (content_.hasButton()) {
        button_ = new QPushButton(*content_.actionTitle, this);
        button_->setObjectName(QStringLiteral("action"));
        button_->setFlat(true);
        button_->setCursor(Qt::PointingHandCursor);
        setFontSize(*button_, 11, QFont::Bold);
        button_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background-color: %2; border: 1px solid %3;"
                                              " border-radius: 11px; padding: 5px 10px; }")
                                   .arg(cssColor(content_.tint), cssColor(withOpacity(content_.tint, 0.2)),
                                        cssColor(withOpacity(content_.tint, 0.4))));
        connect(button_, &QPushButton::clicked, this, [this] {
            if (content_.action) content_.action();
        });
        row->addWidget(button_, 0, Qt::AlignVCenter);
    }
}

void InlineBanner::setVisualStyle(EMVisualStyle style) {
    if (style == style_) return;
    style_ = style;
    update();
}

void InlineBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const GlassSurface card = glassCard(style_, cornerRadius, withOpacity(content_.tint, 0.18),
                                        SurfaceColors::fromPalette(palette()));
    const QRectF area = glassSurfaceArea(QRectF(rect()), card);
    // Back to front: the card of the window's look, the tinted fill, then the card's edge and the
    // tinted edge over it.
    paintGlassSurface(painter, area, card);
    QPainterPath shape;
    shape.addRoundedRect(area, cornerRadius, cornerRadius);
    painter.fillPath(shape, withOpacity(content_.tint, 0.12));
    paintGlassSurfaceBorder(painter, area, card);
    QPainterPath edge;
    edge.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter.setPen(QPen(withOpacity(content_.tint, 0.25), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(edge);
}

}  // namespace norvale::agent
