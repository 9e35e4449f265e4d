#pragma once
// One time limit of today: the name and the time left, a bar of the share used, and the time used
// of the limit. The bar and the time left share one tone, which turns amber once 60 % of the limit
// is used and red from 85 %.

#include <QColor>
#include <QString>

#include <cstdint>

#include "core/display_items.hpp"
#include "windows/row_surface.hpp"

class QLabel;
class QProgressBar;

namespace norvale::agent {

class OneLineLabel;

enum class LimitTone { purple, amber, red };

// How full the bar is (0 to 1) and its tone.
struct LimitProgress {
    double fraction = 0.0;
    LimitTone tone = LimitTone::purple;

    bool operator==(const LimitProgress&) const = default;
};

class AppLimitRow final : public RowFrame {
    Q_OBJECT

public:
    static constexpr int verticalPadding = 8;
    // The bar and the used line start under the name, past the badge.
    static constexpr int leadingIndent = 36;
    // The bar's resolution: its value runs from 0 to this.
    static constexpr int barMaximum = 1000;

    AppLimitRow(QuotaItem quota, EMVisualStyle style, QWidget* parent = nullptr);

    // A limit below 1 s gives an empty purple bar (nothing is divided). Otherwise r = used / limit:
    // the bar is r held to 0..1; the tone purple for a negative r, red from 0.85 of the limit,
    // amber from 0.6, purple below.
    static LimitProgress progress(std::int64_t usedSeconds, std::int64_t dailyLimitSeconds);
    static QColor toneColor(LimitTone tone);
    // "7m 05s left"; a negative time reads "0s left". Not translated, like the duration itself.
    static QString timeLeftText(std::int64_t remainingSeconds);
    // "<used> of <limit> used", through the translation lookup with the two durations as arguments.
    static QString usedText(std::int64_t usedSeconds, std::int64_t dailyLimitSeconds);

    const QuotaItem& quota() const { return quota_; }
    LimitProgress shownProgress() const { return progress_; }
    OneLineLabel* nameLabel() const { return name_; }
    QLabel* timeLeftLabel() const { return timeLeft_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* usedLabel() const { return used_; }

private:
    QuotaItem quota_;
    LimitProgress progress_;
    OneLineLabel* name_ = nullptr;
    QLabel* timeLeft_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* used_ = nullptr;
};

}  // namespace norvale::agent
