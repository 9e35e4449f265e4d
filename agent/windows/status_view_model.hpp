#pragma once
// Everything the status window shows, worked out from one reading of the agent model and the
// window's style: the hero gauge of the left panel, the ask button, the connection text, the badges
// and sections of the right panel and the selected style segment. Plain values, no widgets: the
// panels only paint what this says, and tests read it without a screen.

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/display_items.hpp"
#include "interaction/request_status_line.hpp"
#include "norvale/contracts/companion_answer_records.hpp"
#include "windows/quota_gradient.hpp"
#include "windows/visual_style.hpp"

namespace norvale::agent {

class AppModel;

// A colour of the window: a brand colour, or one the desktop's palette gives.
enum class ThemeColor { primary, secondary, clear, purple, purpleLight, cyan, green, mint, amber, orange, red };

// A colour at an opacity.
struct Tone {
    ThemeColor color = ThemeColor::clear;
    double opacity = 1.0;
    bool operator==(const Tone&) const = default;
};

// A linear gradient of two colours, spread evenly, from the first to the second.
struct TwoToneGradient {
    Tone from;
    Tone to;
    bool operator==(const TwoToneGradient&) const = default;
};

// The colour as painted with `palette`; secondary is the primary text colour faded.
QColor resolveColor(ThemeColor color, const QPalette& palette);
QColor resolveTone(Tone tone, const QPalette& palette);

// What the view reads: the model's published state and the window's own inputs.
struct StatusSnapshot {
    QString serviceStatus;
    QString lastError;
    std::vector<QuotaItem> quotas;
    std::optional<DeviceLockCardState> deviceLockCard;
    bool moreTimeRequestInFlight = false;
    std::optional<RequestStatus> requestStatus;
    std::vector<WatchedAppItem> watchedApps;
    std::vector<PathPermissionItem> pathPermissionRequests;
    QStringList recentNotifications;  // newest first
    std::vector<contracts::CompanionGuidanceMessage> guidanceMessages;
    QString notificationAuthorizationMessage;
    // The stored style text as it stands ("glass" when nothing is stored) and the desktop's wish
    // to reduce transparency.
    QString storedStyleRaw = QStringLiteral("glass");
    bool reduceTransparency = false;

    static StatusSnapshot read(const AppModel& model, const QString& storedStyleRaw, bool reduceTransparency);
};

// The ring, the texts inside it and the capsule under it.
struct HeroGauge {
    QString emoji;
    QString mainText;
    ThemeColor mainTextColor = ThemeColor::primary;
    QString captionText;
    std::optional<QString> subText;
    // The share of the ring the subject asks for, 1 = full.
    double arcFraction = 1.0;
    ThemeColor ringColor = ThemeColor::green;
    BrandGradient ringGradient;

    // The smallest arc drawn, so a spent limit still shows a sliver.
    static constexpr double minimumDrawnArc = 0.005;
    // The arc as drawn: `arcFraction` held between the sliver and a full ring.
    double drawnArcFraction() const;
};

// The lock card's countdown runs over half an hour; a card with less than this left is drawn red.
inline constexpr std::int64_t lockCountdownSeconds = 1800;
inline constexpr std::int64_t lockUrgentSeconds = 300;
inline constexpr double lockMinimumArc = 0.05;

// The ask-for-time button.
struct AskButtonLook {
    QString emoji;
    QString title;
    TwoToneGradient background;
    Tone shadow;
    double shadowRadius = 6.0;
    double shadowOffsetY = 3.0;
    bool enabled = true;
    double opacity = 1.0;
};

// The line under the ask button.
struct RequestLine {
    QString text;
    ThemeColor color = ThemeColor::mint;
    bool operator==(const RequestLine&) const = default;
};

// The opacities of the left panel that change with the look.
struct LeftPanelLook {
    double controlBackgroundOpacity = 0.65;
    double purpleOpacity = 0.14;
    double cyanOpacity = 0.05;
    double dividerOpacity = 1.0;
    TwoToneGradient brandPill;
    Tone statusPill;
    double arcShadowOpacity = 0.35;
    Tone refreshCapsule;
};

// A count badge of the right panel's header or of a card.
struct CountBadge {
    QString text;
    ThemeColor color = ThemeColor::secondary;
    bool operator==(const CountBadge&) const = default;
};

// The header of one of the right panel's cards.
struct CardHeader {
    QString title;
    QString symbol;
    ThemeColor iconColor = ThemeColor::primary;
    CountBadge badge;
    bool operator==(const CardHeader&) const = default;
};

class StatusViewModel {
public:
    explicit StatusViewModel(StatusSnapshot state);

    const StatusSnapshot& state() const { return state_; }

    EMVisualStyle effectiveStyle() const;
    // A lock card is present, or a quota with a daily limit above 0.
    bool hasActiveLimitOrLock() const;

    // Left panel.
    HeroGauge hero() const;
    AskButtonLook askButton() const;
    std::optional<RequestLine> requestLine() const;
    QString connectionStatusText() const;
    LeftPanelLook leftPanelLook() const;

    // Right panel.
    std::vector<QuotaItem> limitedQuotas() const;
    int blockedAppsCount() const;
    std::vector<CountBadge> headerBadges() const;
    CardHeader activeAppsCard() const;
    CardHeader appTimersCard() const;
    // None while there is no request.
    std::optional<CardHeader> permissionsCard() const;
    CardHeader recentUpdatesCard() const;

    // The style toggle: the segment named by the stored text (Regular exactly for "regular"), which
    // may differ from the effective style, and the fill of the pill behind the segments.
    EMVisualStyle selectedSegment() const;
    Tone stylePillFill() const;

private:
    StatusSnapshot state_;
};

// "3 running": the count in decimal digits and its suffix, the same for one.
QString countText(std::size_t count, const char* suffix);

}  // namespace norvale::agent
