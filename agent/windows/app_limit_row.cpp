#include "windows/app_limit_row.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/display_texts.hpp"
#include "windows/card_text.hpp"
#include "windows/colour_opacity.hpp"
#include "windows/symbol_glyph.hpp"

namespace norvale::agent {

namespace {

QString duration(std::int64_t seconds) { return QString::fromStdString(TimeFormat::duration(seconds)); }

}  // namespace

LimitProgress AppLimitRow::progress(std::int64_t usedSeconds, std::int64_t dailyLimitSeconds) {
    if (dailyLimitSeconds < 1) return {};
    const double ratio = static_cast<double>(usedSeconds) / static_cast<double>(dailyLimitSeconds);
    const double fraction = std::clamp(ratio, 0.0, 1.0);
    // A negative share (time given back) is purple like an unused limit.
    LimitTone tone = LimitTone::purple;
    if (ratio >= 0 && fraction >= 0.85) {
        tone = LimitTone::red;
    } else if (ratio >= 0 && fraction >= 0.6) {
        tone = LimitTone::amber;
    }
    return {.fraction = fraction, .tone = tone};
}

QColor AppLimitRow::toneColor(LimitTone tone) {
    switch (tone) {
        case LimitTone::red: return BrandTheme::red();
        case LimitTone::amber: return BrandTheme::amber();
        case LimitTone::purple: break;
    }
    return BrandTheme::purple();
}

QString AppLimitRow::timeLeftText(std::int64_t remainingSeconds) {
    return duration(remainingSeconds) + QStringLiteral(" left");
}

QString AppLimitRow::usedText(std::int64_t usedSeconds, std::int64_t dailyLimitSeconds) {
    return QCoreApplication::translate("AppLimitRow", "%1 of %2 used").arg(duration(usedSeconds), duration(dailyLimitSeconds));
}

AppLimitRow::AppLimitRow(QuotaItem quota, EMVisualStyle style, QWidget* parent)
    : RowFrame(style, verticalPadding, parent),
      quota_(std::move(quota)),
      progress_(progress(quota_.usedSeconds, quota_.dailyLimitSeconds)) {
    const QColor tone = toneColor(progress_.tone);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    stack->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(
        symbolDisc("hourglass", 28, withAlpha(BrandTheme::purple(), 0.18), BrandTheme::purple(), 11, this), 0,
        Qt::AlignVCenter);
    name_ = new OneLineLabel(QString::fromStdString(quota_.displayName), this);
    name_->setFont(cardFont(font(), 12.5, QFont::DemiBold));
    top->addWidget(name_, 1);
    timeLeft_ = new QLabel(this);
    timeLeft_->setTextFormat(Qt::PlainText);
    timeLeft_->setFont(cardFont(font(), 11.5, QFont::Bold));
    timeLeft_->setText(timeLeftText(quota_.remainingSeconds));
    setTextColor(timeLeft_, tone);
    top->addWidget(timeLeft_, 0, Qt::AlignVCenter);
    stack->addLayout(top);

    bar_ = new QProgressBar(this);
    bar_->setRange(0, barMaximum);
    bar_->setValue(static_cast<int>(std::lround(progress_.fraction * barMaximum)));
    bar_->setTextVisible(false);
    QPalette barPalette = bar_->palette();
    barPalette.setColor(QPalette::Highlight, tone);
    bar_->setPalette(barPalette);
    // Three quarters of the bar's usual height.
    bar_->setFixedHeight(std::max(3, static_cast<int>(std::lround(bar_->sizeHint().height() * 0.75))));
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(leadingIndent, 0, 0, 0);
    barRow->addWidget(bar_);
    stack->addLayout(barRow);

    auto* usedRow = new QHBoxLayout;
    usedRow->setContentsMargins(leadingIndent, 0, 0, 0);
    usedRow->addStretch(1);
    used_ = new QLabel(this);
    used_->setTextFormat(Qt::PlainText);
    used_->setFont(cardFont(font(), 10.5, QFont::Medium));
    used_->setText(usedText(quota_.usedSeconds, quota_.dailyLimitSeconds));
    setTextColor(used_, secondaryTextColor(palette()));
    usedRow->addWidget(used_);
    stack->addLayout(usedRow);
}

}  // namespace norvale::agent
