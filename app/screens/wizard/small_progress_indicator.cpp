#include "wizard/small_progress_indicator.hpp"

#include <QPainter>
#include <QTimerEvent>

#include <algorithm>

#include "wizard/pairing_waiting_view.hpp"

namespace norvale::app {

namespace {
constexpr int kSpokes = 12;
}

SmallProgressIndicator::SmallProgressIndicator(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SmallProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double outer = std::min(width(), height()) / 2.0;
    QColor spoke = secondaryLabelColor();
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the phase is the brightest; those behind it fade.
        const int behind = (phase_ - i + kSpokes) % kSpokes;
        spoke.setAlphaF(std::max(0.15, 1.0 - behind * 0.08));
        painter.setPen(QPen(spoke, outer * 0.22, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(i * 360.0 / kSpokes);
        painter.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer * 0.88));
        painter.restore();
    }
}

void SmallProgressIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start(1000 / kSpokes, this);
}

void SmallProgressIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void SmallProgressIndicator::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
    phase_ = (phase_ + 1) % kSpokes;
    update();
}

}  // namespace norvale::app
