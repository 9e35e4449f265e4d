#include "presentation/device_lock_overlay_view.hpp"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace norvale::agent {
namespace {

constexpr int iconSize = 64;

// The icon theme's lock, else a plain padlock of our own, white at 90 % opacity.
QPixmap lockPixmap(qreal devicePixelRatio) {
    QPixmap pixmap(QSize(iconSize, iconSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(0.9);
    const QIcon themed = QIcon::fromTheme("system-lock-screen", QIcon::fromTheme("changes-prevent"));
    if (!themed.isNull()) {
        painter.drawPixmap(0, 0, themed.pixmap(QSize(iconSize, iconSize), devicePixelRatio));
        return pixmap;
    }
    painter.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(19, 30);
    shackle.lineTo(19, 20);
    shackle.arcTo(19, 6, 26, 28, 180, -180);
    shackle.lineTo(45, 30);
    painter.drawPath(shackle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(10, 28, 44, 32), 6, 6);
    return pixmap;
}

QLabel* centredLabel(QWidget* parent, int pointSize, QFont::Weight weight, const QColor& colour) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

DeviceLockOverlayView::DeviceLockOverlayView()
    // A tool window stays out of the task bar and of window cycling.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(24);
    column->addStretch();

    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(lockPixmap(devicePixelRatioF()));
    column->addWidget(icon);

    QColor dimmed(Qt::white);
    dimmed.setAlphaF(0.6f);
    primary_ = centredLabel(this, 36, QFont::DemiBold, Qt::white);
    secondary_ = centredLabel(this, 20, QFont::Normal, dimmed);
    secondary_->setText("This device is locked.");
    column->addWidget(primary_);
    column->addWidget(secondary_);
    column->addStretch();
    setMessage({});
}

QString DeviceLockOverlayView::primaryMessage(const std::string& message) {
    return message.empty() ? QStringLiteral("Time is up.") : QString::fromStdString(message);
}

void DeviceLockOverlayView::setMessage(const std::string& message) { primary_->setText(primaryMessage(message)); }

QString DeviceLockOverlayView::primaryText() const { return primary_->text(); }
QString DeviceLockOverlayView::secondaryText() const { return secondary_->text(); }

}  // namespace norvale::agent
