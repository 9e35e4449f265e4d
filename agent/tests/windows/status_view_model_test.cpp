#include "windows/status_view_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/display_texts.hpp"

namespace norvale::agent {
namespace {

QuotaItem quota(std::string name, std::int64_t used, std::int64_t limit, std::int64_t remaining,
                std::string state = "active") {
    return QuotaItem{.trackingKey = "app:" + name,
                     .displayName = name,
                     .state = std::move(state),
                     .statusMessage = "",
                     .remainingSeconds = remaining,
                     .usedSeconds = used,
                     .dailyLimitSeconds = limit};
}

DeviceLockCardState lockCard(std::int64_t remaining, bool lockNow, std::string message = "Bedtime") {
    return DeviceLockCardState{.displayName = "Screen time",
                               .message = std::move(message),
                               .remainingSeconds = remaining,
                               .lockAtUtc = {},
                               .shouldLockNow = lockNow,
                               .unlockCount = 0};
}

StatusViewModel withQuotas(std::vector<QuotaItem> quotas) {
    StatusSnapshot state;
    state.quotas = std::move(quotas);
    return StatusViewModel(std::move(state));
}

const BrandGradient redToOrange{BrandTheme::red(), BrandTheme::orange()};
const BrandGradient amberToOrange{BrandTheme::amber(), BrandTheme::orange()};
const BrandGradient purpleToCyan{BrandTheme::purple(), BrandTheme::cyan()};
const BrandGradient greenToMint{BrandTheme::green(), BrandTheme::mint()};

TEST(StatusViewModel, WithNothingLimitedTheGaugeSaysAllGood) {
    // Quotas without a daily limit are not limits: the gauge and the button ignore them.
    for (const auto& quotas : {std::vector<QuotaItem>{}, std::vector<QuotaItem>{quota("Chess", 500, 0, 0, "blocked")}}) {
        const StatusViewModel view = withQuotas(quotas);
        const HeroGauge hero = view.hero();
        EXPECT_EQ(hero.emoji, "🎉");
        EXPECT_EQ(hero.mainText, "All good!");
        EXPECT_EQ(hero.mainTextColor, ThemeColor::primary);
        EXPECT_EQ(hero.captionText, "Free play time");
        EXPECT_FALSE(hero.subText);
        EXPECT_DOUBLE_EQ(hero.drawnArcFraction(), 1.0);
        EXPECT_EQ(hero.ringColor, ThemeColor::green);
        EXPECT_EQ(hero.ringGradient, greenToMint);
        EXPECT_FALSE(view.hasActiveLimitOrLock());

        const AskButtonLook button = view.askButton();
        EXPECT_EQ(button.emoji, "✨");
        EXPECT_EQ(button.title, "Ask for bonus time");
        EXPECT_EQ(button.background.from.color, ThemeColor::purple);
        EXPECT_EQ(button.background.to.color, ThemeColor::purple);
    }
}

TEST(StatusViewModel, TheGaugeOfAQuotaFollowsItsUsedShare) {
    struct Case {
        const char* name;
        std::int64_t used;
        std::int64_t limit;
        std::int64_t remaining;
        const char* emoji;
        ThemeColor ring;
        BrandGradient gradient;
        double arc;  // as drawn
    };
    const std::vector<Case> cases = {
        {"unused", 0, 3600, 3600, "🎯", ThemeColor::purple, purpleToCyan, 1.0},
        {"just under 0.6", 5999, 10000, 4001, "🎯", ThemeColor::purple, purpleToCyan, 0.4001},
        {"exactly 0.6", 60, 100, 40, "⚡", ThemeColor::amber, amberToOrange, 0.4},
        {"just under 0.85", 8499, 10000, 1501, "⚡", ThemeColor::amber, amberToOrange, 0.1501},
        {"exactly 0.85", 85, 100, 15, "⏳", ThemeColor::red, redToOrange, 0.15},
        {"spent", 100, 100, 0, "⏳", ThemeColor::red, redToOrange, HeroGauge::minimumDrawnArc},
        {"over the limit", 150, 100, -50, "⏳", ThemeColor::red, redToOrange, HeroGauge::minimumDrawnArc},
        {"negative use", -30, 100, 130, "🎯", ThemeColor::purple, purpleToCyan, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeroGauge hero = withQuotas({quota("Minecraft", c.used, c.limit, c.remaining)}).hero();
        EXPECT_EQ(hero.emoji, c.emoji);
        EXPECT_EQ(hero.ringColor, c.ring);
        EXPECT_EQ(hero.ringGradient, c.gradient);
        EXPECT_NEAR(hero.drawnArcFraction(), c.arc, 1e-9);
        EXPECT_EQ(hero.mainText.toStdString(), TimeFormat::duration(c.remaining));
        EXPECT_EQ(hero.mainTextColor, ThemeColor::primary);
        EXPECT_EQ(hero.captionText, "left today");
        EXPECT_EQ(hero.subText, "Minecraft");
    }
}

TEST(StatusViewModel, TheGaugeShowsTheMostConstrainedLimitTheFirstOnATie) {
    const StatusViewModel view = withQuotas({quota("Unlimited", 10, 0, -5), quota("Roblox", 900, 1800, 600),
                                             quota("Chess", 100, 700, 600), quota("Paint", 0, 7200, 7200)});
    EXPECT_EQ(view.hero().subText, "Roblox");
    EXPECT_EQ(view.hero().mainText, "10m 00s");
    EXPECT_TRUE(view.hasActiveLimitOrLock());
    const AskButtonLook button = view.askButton();
    EXPECT_EQ(button.emoji, "🙋");
    EXPECT_EQ(button.title, "Ask for more time");
    EXPECT_EQ(button.background.to.color, ThemeColor::cyan);
}

TEST(StatusViewModel, ALockCardTakesTheGauge) {
    struct Case {
        const char* name;
        DeviceLockCardState card;
        std::vector<QuotaItem> quotas;
        const char* emoji;
        const char* mainText;
        ThemeColor mainColor;
        const char* caption;
        const char* subText;
        double arc;
        ThemeColor ring;
        BrandGradient gradient;
    };
    const QuotaItem amberQuota = quota("Roblox", 70, 100, 30);
    const std::vector<Case> cases = {
        {"two hours: full arc", lockCard(7200, false), {}, "⏰", "2h 00m", ThemeColor::primary, "locks soon", "Bedtime",
         1.0, ThemeColor::green, greenToMint},
        {"fifteen minutes: half", lockCard(900, false), {}, "⏰", "15m 00s", ThemeColor::primary, "locks soon",
         "Bedtime", 0.5, ThemeColor::green, greenToMint},
        {"a minute: the smallest arc", lockCard(60, false), {}, "⏰", "1m 00s", ThemeColor::primary, "locks soon",
         "Bedtime", 0.05, ThemeColor::red, redToOrange},
        {"five minutes: red", lockCard(300, false), {amberQuota}, "⏰", "5m 00s", ThemeColor::primary, "locks soon",
         "Bedtime", 300.0 / 1800.0, ThemeColor::red, redToOrange},
        {"further off: the quota's colour", lockCard(301, false), {amberQuota}, "⏰", "5m 01s", ThemeColor::primary,
         "locks soon", "Bedtime", 301.0 / 1800.0, ThemeColor::amber, amberToOrange},
        {"past due", lockCard(-20, false), {}, "⏰", "0s", ThemeColor::primary, "locks soon", "Bedtime", 0.05,
         ThemeColor::red, redToOrange},
        {"lock now", lockCard(600, true), {amberQuota}, "🔒", "Locked", ThemeColor::red, "time is up", "Bedtime", 1.0,
         ThemeColor::red, redToOrange},
        {"no message: the name", lockCard(600, true, ""), {}, "🔒", "Locked", ThemeColor::red, "time is up",
         "Screen time", 1.0, ThemeColor::red, redToOrange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusSnapshot state;
        state.deviceLockCard = c.card;
        state.quotas = c.quotas;
        const StatusViewModel view(state);
        const HeroGauge hero = view.hero();
        EXPECT_EQ(hero.emoji, c.emoji);
        EXPECT_EQ(hero.mainText, c.mainText);
        EXPECT_EQ(hero.mainTextColor, c.mainColor);
        EXPECT_EQ(hero.captionText, c.caption);
        EXPECT_EQ(hero.subText, c.subText);
        EXPECT_NEAR(hero.drawnArcFraction(), c.arc, 1e-9);
        EXPECT_EQ(hero.ringColor, c.ring);
        EXPECT_EQ(hero.ringGradient, c.gradient);
        EXPECT_TRUE(view.hasActiveLimitOrLock());
    }
}

TEST(StatusViewModel, TheDrawnArcIsNeverLessThanASliverNorMoreThanARing) {
    for (const auto& [asked, drawn] : std::vector<std::pair<double, double>>{
             {0.0, 0.005}, {-1.0, 0.005}, {std::numeric_limits<double>::quiet_NaN(), 0.005}, {0.3, 0.3}, {1.7, 1.0}}) {
        HeroGauge gauge;
        gauge.arcFraction = asked;
        EXPECT_DOUBLE_EQ(gauge.drawnArcFraction(), drawn) << asked;
    }
}

TEST(StatusViewModel, ConnectionText) {
    struct Case {
        const char* status;
        const char* lastError;
        const char* text;
    };
    for (const Case& c : {Case{"Starting…", "", "Connecting…"}, Case{"Running", "", "Connected"},
                          Case{"Unavailable", "Connection refused.", "Disconnected"},
                          Case{"Error", "", "Disconnected"}, Case{"Daemon ERROR state", "", "Disconnected"},
                          Case{"Running", "Timed out.", "Disconnected"}, Case{"Reconnecting", "", "Connecting…"},
                          Case{"Unavailable", "", "Connected"}}) {
        StatusSnapshot state;
        state.serviceStatus = QString::fromUtf8(c.status);
        state.lastError = QString::fromUtf8(c.lastError);
        EXPECT_EQ(StatusViewModel(state).connectionStatusText(), c.text) << c.status << " / " << c.lastError;
    }
}

// The look follows the stored text and the desktop's wish for less transparency; the toggle shows
// the stored choice, so Glass stays selected while transparency is reduced.
TEST(StatusViewModel, StyleAndSelectedSegment) {
    struct Case {
        const char* stored;
        bool reduce;
        EMVisualStyle effective;
        EMVisualStyle selected;
    };
    for (const Case& c : {Case{"glass", false, EMVisualStyle::glass, EMVisualStyle::glass},
                          Case{"regular", false, EMVisualStyle::regular, EMVisualStyle::regular},
                          Case{"glass", true, EMVisualStyle::regular, EMVisualStyle::glass},
                          Case{"regular", true, EMVisualStyle::regular, EMVisualStyle::regular},
                          Case{"Regular", false, EMVisualStyle::glass, EMVisualStyle::glass},
                          Case{"", false, EMVisualStyle::glass, EMVisualStyle::glass}}) {
        SCOPED_TRACE(std::string(c.stored) + (c.reduce ? " reduced" : ""));
        StatusSnapshot state;
        state.storedStyleRaw = QString::fromUtf8(c.stored);
        state.reduceTransparency = c.reduce;
        const StatusViewModel view(state);
        EXPECT_EQ(view.effectiveStyle(), c.effective);
        EXPECT_EQ(view.selectedSegment(), c.selected);
        const bool regular = c.effective == EMVisualStyle::regular;
        EXPECT_EQ(view.stylePillFill(), regular ? (Tone{ThemeColor::primary, 0.05}) : (Tone{ThemeColor::clear, 1.0}));
        const LeftPanelLook look = view.leftPanelLook();
        EXPECT_DOUBLE_EQ(look.controlBackgroundOpacity, regular ? 0.65 : 0.55);
        EXPECT_DOUBLE_EQ(look.dividerOpacity, regular ? 1.0 : 0.45);
        EXPECT_DOUBLE_EQ(look.arcShadowOpacity, regular ? 0.35 : 0.45);
        EXPECT_EQ(look.refreshCapsule.color, regular ? ThemeColor::primary : ThemeColor::clear);
        EXPECT_DOUBLE_EQ(view.askButton().background.from.opacity, regular ? 0.75 : 0.65);
    }
}

TEST(StatusViewModel, TheAskButtonRestsWhileARequestIsUnderWay) {
    for (const bool inFlight : {false, true}) {
        StatusSnapshot state;
        state.moreTimeRequestInFlight = inFlight;
        const AskButtonLook button = StatusViewModel(state).askButton();
        EXPECT_EQ(button.enabled, !inFlight);
        EXPECT_DOUBLE_EQ(button.opacity, inFlight ? 0.6 : 1.0);
    }
}

TEST(StatusViewModel, TheRequestLineIsOrangeOnlyWhenTheAskFailed) {
    struct Case {
        std::optional<bool> sent;
        ThemeColor color;
    };
    for (const Case& c : {Case{std::nullopt, ThemeColor::mint}, Case{true, ThemeColor::mint},
                          Case{false, ThemeColor::orange}}) {
        StatusSnapshot state;
        state.requestStatus =
            RequestStatus{.text = "Asked for 15 more minutes.", .sent = c.sent, .requestId = std::nullopt, .shownAt = {}};
        EXPECT_EQ(StatusViewModel(state).requestLine(),
                  (RequestLine{QStringLiteral("Asked for 15 more minutes."), c.color}));
    }
    EXPECT_FALSE(StatusViewModel(StatusSnapshot{}).requestLine());
}

TEST(StatusViewModel, PausedAppsNeedUseToday) {
    struct Case {
        const char* name;
        QuotaItem quota;
        int paused;
    };
    const std::vector<Case> cases = {
        {"blocked but unused", quota("A", 0, 600, 600, "blocked"), 0},
        {"blocked after a second", quota("A", 1, 600, 599, "blocked"), 1},
        {"state in capitals", quota("A", 5, 600, 595, "Blocked_Quota"), 1},
        {"spent", quota("A", 600, 600, 0, "active"), 1},
        {"spent but unused", quota("A", 0, 600, 0, "active"), 0},
        {"no limit, blocked", quota("A", 5, 0, 0, "BLOCKED"), 1},
        {"no limit, nothing left", quota("A", 5, 0, 0, "active"), 0},
        {"time left", quota("A", 300, 600, 300, "active"), 0},
        {"not a prefix", quota("A", 300, 600, 300, "unblocked"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withQuotas({c.quota}).blockedAppsCount(), c.paused);
    }
}

TEST(StatusViewModel, AFreshSessionShowsNoBadgesAndEmptyCards) {
    const StatusViewModel view{StatusSnapshot{}};
    EXPECT_TRUE(view.headerBadges().empty());
    EXPECT_FALSE(view.permissionsCard());
    EXPECT_EQ(view.activeAppsCard().badge, (CountBadge{"0 running", ThemeColor::secondary}));
    EXPECT_EQ(view.appTimersCard().badge, (CountBadge{"No limits", ThemeColor::secondary}));
    EXPECT_EQ(view.recentUpdatesCard().badge, (CountBadge{"All quiet", ThemeColor::secondary}));
}

TEST(StatusViewModel, BadgesAndCardsCountTheSameLists) {
    StatusSnapshot state;
    state.watchedApps = {WatchedAppItem{"app:a", "A", "", true}, WatchedAppItem{"app:b", "B", "", false},
                         WatchedAppItem{"app:c", "C", "", true}};
    state.quotas = {quota("Timed", 10, 600, 590), quota("Unlimited", 10, 0, 0, "blocked"), quota("Spent", 600, 600, 0)};
    state.pathPermissionRequests = {PathPermissionItem{"path:x", "X", "/x", "", true}};
    state.recentNotifications = {"Same line", "Same line"};
    const StatusViewModel view(state);

    EXPECT_EQ(view.headerBadges(), (std::vector<CountBadge>{{"3 running", ThemeColor::green},
                                                            {"2 paused", ThemeColor::red}}));
    EXPECT_EQ(view.activeAppsCard(), (CardHeader{"Active Apps", "bolt.fill", ThemeColor::mint,
                                               {"3 running", ThemeColor::mint}}));
    ASSERT_EQ(view.limitedQuotas().size(), 2u);
    EXPECT_EQ(view.limitedQuotas()[0].displayName, "Timed");
    EXPECT_EQ(view.limitedQuotas()[1].displayName, "Spent");
    EXPECT_EQ(view.appTimersCard(), (CardHeader{"App Timers", "timer", ThemeColor::purpleLight,
                                              {"2 active", ThemeColor::purpleLight}}));
    EXPECT_EQ(view.permissionsCard(), (CardHeader{"Permission Requests", "hand.raised.fill", ThemeColor::amber,
                                                {"1 waiting", ThemeColor::amber}}));
    EXPECT_EQ(view.recentUpdatesCard(), (CardHeader{"Recent Updates", "sparkles", ThemeColor::cyan,
                                                  {"2 today", ThemeColor::cyan}}));
}

}  // namespace
}  // namespace norvale::agent
