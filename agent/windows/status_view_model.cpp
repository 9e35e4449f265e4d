#include "windows/status_view_model.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/display_texts.hpp"
#include "model/app_model.hpp"

namespace norvale::agent {

namespace {

bool isRegular(EMVisualStyle style) { return style == EMVisualStyle::regular; }

// The used share of a limit above 0, in floating point.
double usedFraction(const QuotaItem& quota) {
    return static_cast<double>(quota.usedSeconds) / static_cast<double>(quota.dailyLimitSeconds);
}

// The colour of a used share: red from 0.85, amber from 0.6, purple below (and for not-a-number).
ThemeColor quotaColor(double used) {
    if (used >= 0.85) return ThemeColor::red;
    if (used >= 0.6) return ThemeColor::amber;
    return ThemeColor::purple;
}

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

bool startsWithBlocked(const std::string& state) {
    static constexpr std::string_view prefix = "blocked";
    if (state.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(state[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

QColor resolveColor(ThemeColor color, const QPalette& palette) {
    switch (color) {
    case ThemeColor::primary: return palette.color(QPalette::WindowText);
    case ThemeColor::secondary: {
        QColor faded = palette.color(QPalette::WindowText);
        faded.setAlphaF(0.6f);
        return faded;
    }
    case ThemeColor::clear: return Qt::transparent;
    case ThemeColor::purple: return BrandTheme::purple();
    case ThemeColor::purpleLight: return BrandTheme::purpleLight();
    case ThemeColor::cyan: return BrandTheme::cyan();
    case ThemeColor::green: return BrandTheme::green();
    case ThemeColor::mint: return BrandTheme::mint();
    case ThemeColor::amber: return BrandTheme::amber();
    case ThemeColor::orange: return BrandTheme::orange();
    case ThemeColor::red: return BrandTheme::red();
    }
    return Qt::transparent;
}

QColor resolveTone(Tone tone, const QPalette& palette) {
    QColor color = resolveColor(tone.color, palette);
    color.setAlphaF(static_cast<float>(color.alphaF() * tone.opacity));
    return color;
}

StatusSnapshot StatusSnapshot::read(const AppModel& model, const QString& storedStyleRaw, bool reduceTransparency) {
    return StatusSnapshot{
        .serviceStatus = model.serviceStatus(),
        .lastError = model.lastError(),
        .quotas = model.quotas(),
        .deviceLockCard = model.deviceLockCard(),
        .moreTimeRequestInFlight = model.moreTimeRequestInFlight(),
        .requestStatus = model.requestStatus(),
        .watchedApps = model.watchedApps(),
        .pathPermissionRequests = model.pathPermissionRequests(),
        .recentNotifications = model.recentNotifications(),
        .guidanceMessages = model.guidanceMessages(),
        .notificationAuthorizationMessage = model.notificationAuthorizationMessage(),
        .storedStyleRaw = storedStyleRaw,
        .reduceTransparency = reduceTransparency,
    };
}

double HeroGauge::drawnArcFraction() const {
    // A fraction that is not a number draws the sliver rather than nothing.
    if (!(arcFraction >= minimumDrawnArc)) return minimumDrawnArc;
    return std::min(arcFraction, 1.0);
}

StatusViewModel::StatusViewModel(StatusSnapshot state) : state_(std::move(state)) {}

EMVisualStyle StatusViewModel::effectiveStyle() const {
    if (state_.reduceTransparency || state_.storedStyleRaw == QStringLiteral("regular")) return EMVisualStyle::regular;
    return EMVisualStyle::glass;
}

bool StatusViewModel::hasActiveLimitOrLock() const {
    return state_.deviceLockCard.has_value() || mostConstrained(state_.quotas).has_value();
}

HeroGauge StatusViewModel::hero() const {
    const auto& lock = state_.deviceLockCard;
    const std::optional<QuotaItem> quota = mostConstrained(state_.quotas);
    const std::optional<double> used = quota ? std::optional<double>(usedFraction(*quota)) : std::nullopt;

    HeroGauge gauge;
    if (lock) {
        gauge.subText = fromStd(lock->message.empty() ? lock->displayName : lock->message);
        if (lock->shouldLockNow) {
            gauge.emoji = QStringLiteral("🔒");
            gauge.mainText = QStringLiteral("Locked");
            gauge.mainTextColor = ThemeColor::red;
            gauge.captionText = QStringLiteral("time is up");
            gauge.arcFraction = 1.0;
        } else {
            gauge.emoji = QStringLiteral("⏰");
            gauge.mainText = fromStd(TimeFormat::duration(lock->remainingSeconds));
            gauge.captionText = QStringLiteral("locks soon");
            const double share = static_cast<double>(lock->remainingSeconds) / static_cast<double>(lockCountdownSeconds);
            gauge.arcFraction = std::clamp(share, lockMinimumArc, 1.0);
        }
    } else if (quota) {
        gauge.emoji = *used >= 0.85 ? QStringLiteral("⏳") : *used >= 0.6 ? QStringLiteral("⚡") : QStringLiteral("🎯");
        gauge.mainText = fromStd(TimeFormat::duration(quota->remainingSeconds));
        gauge.captionText = QStringLiteral("left today");
        gauge.subText = fromStd(quota->displayName);
        gauge.arcFraction = *used < 0 ? 1.0 : 1.0 - std::min(*used, 1.0);
    } else {
        gauge.emoji = QStringLiteral("🎉");
        gauge.mainText = QStringLiteral("All good!");
        gauge.captionText = QStringLiteral("Free play time");
        gauge.arcFraction = 1.0;
    }

    // A card close to its lock is red whatever the quotas say; one further off takes the quota's
    // colour, so the ring agrees with the timers below.
    const bool lockUrgent = lock && (lock->shouldLockNow || lock->remainingSeconds <= lockUrgentSeconds);
    if (lockUrgent) {
        gauge.ringColor = ThemeColor::red;
        gauge.ringGradient = {BrandTheme::red(), BrandTheme::orange()};
    } else if (used) {
        gauge.ringColor = quotaColor(*used);
        gauge.ringGradient = BrandTheme::quotaGradient(std::clamp(*used, 0.0, 1.0));
    } else {
        gauge.ringColor = ThemeColor::green;
        gauge.ringGradient = {BrandTheme::green(), BrandTheme::mint()};
    }
    return gauge;
}

AskButtonLook StatusViewModel::askButton() const {
    const bool regular = isRegular(effectiveStyle());
    const bool active = hasActiveLimitOrLock();
    AskButtonLook look;
    look.emoji = active ? QStringLiteral("🙋") : QStringLiteral("✨");
    look.title = active ? QStringLiteral("Ask for more time") : QStringLiteral("Ask for bonus time");
    if (active) {
        look.background = {{ThemeColor::purple, regular ? 1.0 : 0.82}, {ThemeColor::cyan, regular ? 1.0 : 0.78}};
    } else {
        look.background = {{ThemeColor::purple, regular ? 0.75 : 0.65}, {ThemeColor::purple, regular ? 0.55 : 0.45}};
    }
    // No glass material here: both looks cast the regular shadow.
    look.shadow = {ThemeColor::purple, active ? 0.35 : 0.15};
    look.enabled = !state_.moreTimeRequestInFlight;
    look.opacity = state_.moreTimeRequestInFlight ? 0.6 : 1.0;
    return look;
}

std::optional<RequestLine> StatusViewModel::requestLine() const {
    if (!state_.requestStatus) return std::nullopt;
    const auto& status = *state_.requestStatus;
    const bool failed = status.sent.has_value() && !*status.sent;
    return RequestLine{fromStd(status.text), failed ? ThemeColor::orange : ThemeColor::mint};
}

QString StatusViewModel::connectionStatusText() const {
    const QString status = state_.serviceStatus.toLower();
    if (status.contains(QStringLiteral("error"))) return QStringLiteral("Disconnected");
    if (!state_.lastError.isEmpty()) return QStringLiteral("Disconnected");
    if (status.contains(QStringLiteral("start")) || status.contains(QStringLiteral("connect"))) {
        return QStringLiteral("Connecting…");
    }
    return QStringLiteral("Connected");
}

LeftPanelLook StatusViewModel::leftPanelLook() const {
    const bool regular = isRegular(effectiveStyle());
    LeftPanelLook look;
    look.controlBackgroundOpacity = regular ? 0.65 : 0.55;
    look.purpleOpacity = regular ? 0.14 : 0.16;
    look.cyanOpacity = regular ? 0.05 : 0.08;
    look.dividerOpacity = regular ? 1.0 : 0.45;
    look.brandPill = {{ThemeColor::purple, regular ? 1.0 : 0.78}, {ThemeColor::cyan, regular ? 0.85 : 0.68}};
    look.statusPill = {ThemeColor::green, regular ? 0.16 : 0.14};
    look.arcShadowOpacity = regular ? 0.35 : 0.45;
    look.refreshCapsule = regular ? Tone{ThemeColor::primary, 0.05} : Tone{ThemeColor::clear, 1.0};
    return look;
}

std::vector<QuotaItem> StatusViewModel::limitedQuotas() const {
    std::vector<QuotaItem> limited;
    for (const auto& quota : state_.quotas) {
        if (quota.dailyLimitSeconds > 0) limited.push_back(quota);
    }
    return limited;
}

int StatusViewModel::blockedAppsCount() const {
    // A limit not touched today is never counted as paused, whatever its state says.
    return static_cast<int>(std::ranges::count_if(state_.quotas, [](const QuotaItem& quota) {
        if (quota.usedSeconds <= 0) return false;
        return startsWithBlocked(quota.state) || (quota.remainingSeconds < 1 && quota.dailyLimitSeconds >= 1);
    }));
}

std::vector<CountBadge> StatusViewModel::headerBadges() const {
    std::vector<CountBadge> badges;
    if (!state_.watchedApps.empty()) {
        badges.push_back({countText(state_.watchedApps.size(), " running"), ThemeColor::green});
    }
    if (const int paused = blockedAppsCount(); paused >= 1) {
        badges.push_back({countText(static_cast<std::size_t>(paused), " paused"), ThemeColor::red});
    }
    return badges;
}

CardHeader StatusViewModel::activeAppsCard() const {
    const std::size_t count = state_.watchedApps.size();
    return CardHeader{QStringLiteral("Active Apps"), QStringLiteral("bolt.fill"), ThemeColor::mint,
                    count == 0 ? CountBadge{QStringLiteral("0 running"), ThemeColor::secondary}
                               : CountBadge{countText(count, " running"), ThemeColor::mint}};
}

CardHeader StatusViewModel::appTimersCard() const {
    const std::size_t count = limitedQuotas().size();
    return CardHeader{QStringLiteral("App Timers"), QStringLiteral("timer"), ThemeColor::purpleLight,
                    count == 0 ? CountBadge{QStringLiteral("No limits"), ThemeColor::secondary}
                               : CountBadge{countText(count, " active"), ThemeColor::purpleLight}};
}

std::optional<CardHeader> StatusViewModel::permissionsCard() const {
    const std::size_t count = state_.pathPermissionRequests.size();
    if (count == 0) return std::nullopt;
    return CardHeader{QStringLiteral("Permission Requests"), QStringLiteral("hand.raised.fill"), ThemeColor::amber,
                    CountBadge{countText(count, " waiting"), ThemeColor::amber}};
}

CardHeader StatusViewModel::recentUpdatesCard() const {
    const auto count = static_cast<std::size_t>(state_.recentNotifications.size());
    return CardHeader{QStringLiteral("Recent Updates"), QStringLiteral("sparkles"), ThemeColor::cyan,
                    count == 0 ? CountBadge{QStringLiteral("All quiet"), ThemeColor::secondary}
                               : CountBadge{countText(count, " today"), ThemeColor::cyan}};
}

EMVisualStyle StatusViewModel::selectedSegment() const {
    return state_.storedStyleRaw == QStringLiteral("regular") ? EMVisualStyle::regular : EMVisualStyle::glass;
}

Tone StatusViewModel::stylePillFill() const {
    return isRegular(effectiveStyle()) ? Tone{ThemeColor::primary, 0.05} : Tone{ThemeColor::clear, 1.0};
}

QString countText(std::size_t count, const char* suffix) {
    return QString::number(count) + QString::fromUtf8(suffix);
}

}  // namespace norvale::agent
