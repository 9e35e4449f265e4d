#include "design/step_progress_bar.hpp"

#include "design/appearance.hpp"
#include "design/fonts.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace norvale::app {

namespace {

constexpr double kCapsuleWidth = 22;
constexpr double kMarkHeight = 6;
constexpr double kMarkSpacing = 6;
constexpr double kCaptionSpacing = 8;
constexpr int kPaddingTop = 14;
constexpr int kPaddingBottom = 2;
constexpr double kCaptionSize = 12;

QFont captionFont() { return designFont(kCaptionSize, QFont::Medium); }

}  // namespace

std::vector<StepMark> stepMarks(int currentStep, int totalSteps) {
    std::vector<StepMark> marks;
    for (int step = 1; step <= totalSteps; ++step) {
        marks.push_back(step == currentStep ? StepMark::current : step < currentStep ? StepMark::done : StepMark::toCome);
    }
    return marks;
}

QString stepCaption(int currentStep, int totalSteps) {
    return QStringLiteral("Step %1 of %2").arg(currentStep).arg(totalSteps);
}

StepProgressBar::StepProgressBar(int currentStep, int totalSteps, QWidget* parent)
    : QWidget(parent), current_(currentStep), total_(totalSteps) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(stepCaption(current_, total_));
}

void StepProgressBar::setStep(int currentStep, int totalSteps) {
    current_ = currentStep;
    total_ = totalSteps;
    setAccessibleName(stepCaption(current_, total_));
    updateGeometry();
    update();
}

QRectF StepProgressBar::markRect(int step) const {
    const double centreY = kPaddingTop + (height() - kPaddingTop - kPaddingBottom) / 2.0;
    double x = 0;
    const auto marks = stepMarks(current_, total_);
    for (int i = 1; i <= static_cast<int>(marks.size()); ++i) {
        const double width = marks[static_cast<std::size_t>(i - 1)] == StepMark::current ? kCapsuleWidth : kMarkHeight;
        if (i == step) return {x, centreY - kMarkHeight / 2, width, kMarkHeight};
        x += width + kMarkSpacing;
    }
    return {};
}

QSize StepProgressBar::sizeHint() const {
    const QFontMetricsF metrics(captionFont());
    const auto marks = stepMarks(current_, total_);
    double width = 0;
    for (const StepMark mark : marks) width += (mark == StepMark::current ? kCapsuleWidth : kMarkHeight) + kMarkSpacing;
    width += kCaptionSpacing + metrics.horizontalAdvance(stepCaption(current_, total_));
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height())) + kPaddingTop + kPaddingBottom};
}

QSize StepProgressBar::minimumSizeHint() const { return sizeHint(); }

void StepProgressBar::paintEvent(QPaintEvent*) {
    const VantorPalette& palette = currentPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const auto marks = stepMarks(current_, total_);
    for (int step = 1; step <= static_cast<int>(marks.size()); ++step) {
        const QRectF mark = markRect(step);
        switch (marks[static_cast<std::size_t>(step - 1)]) {
            case StepMark::current: painter.setBrush(palette.accent); break;
            case StepMark::done: painter.setBrush(withOpacity(palette.accent, 0.65)); break;
            case StepMark::toCome: painter.setBrush(palette.line); break;
        }
        painter.drawRoundedRect(mark, kMarkHeight / 2, kMarkHeight / 2);
    }
    painter.setFont(captionFont());
    painter.setPen(palette.faint);
    painter.drawText(QRectF(0, kPaddingTop, width(), height() - kPaddingTop - kPaddingBottom),
                     Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, stepCaption(current_, total_));
}

}  // namespace norvale::app
