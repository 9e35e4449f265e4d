#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "support/qt_application.hpp"
#include "windows/active_app_row.hpp"
#include "windows/app_limit_row.hpp"
#include "windows/card_button.hpp"
#include "windows/card_text.hpp"
#include "windows/permission_request_row.hpp"

namespace norvale::agent {
namespace status_rows_test {

const std::string longName =
    "A game with a name far too long for one line of a row in the status window, and then some more";

WatchedAppItem watchedApp(bool canKill, std::string name = "Minecraft") {
    return WatchedAppItem{.trackingKey = "app:minecraft",
                          .displayName = std::move(name),
                          .detailText = "300s remaining, 2 active process(es), state active",
                          .canKill = canKill};
}

PathPermissionItem blockedProgram(bool canRequest) {
    return PathPermissionItem{
        .trackingKey = "path:tool",
        .displayName = "tool",
        .executablePath = "/home/kid/bin/tool",
        .detailText = canRequest ? "Blocked at 10:02. Path: /home/kid/bin/tool" : "Blocked at 10:02. Requested at 10:05",
        .canRequestPermission = canRequest};
}

QuotaItem quota(std::int64_t remaining, std::int64_t used, std::int64_t limit) {
    return QuotaItem{.trackingKey = "app:game", .displayName = "Game", .state = "active", .statusMessage = "",
                     .remainingSeconds = remaining, .usedSeconds = used, .dailyLimitSeconds = limit};
}

TEST(ActiveAppRow, AnAppThatCannotBeClosedHasNoButtonAtAll) {
    testing::qtApplication();
    int kills = 0;
    ActiveAppRow row(watchedApp(false), EMVisualStyle::glass, [&] { ++kills; });
    EXPECT_EQ(row.closeButton(), nullptr);
    EXPECT_TRUE(row.findChildren<QPushButton*>().isEmpty());
    EXPECT_EQ(row.nameLabel()->fullText(), QStringLiteral("Minecraft"));
    EXPECT_EQ(row.detailLabel()->text(), QStringLiteral("300s remaining, 2 active process(es), state active"));
    EXPECT_EQ(kills, 0);
}

TEST(ActiveAppRow, EachClickOnCloseAppCallsOnKillOnce) {
    testing::qtApplication();
    int kills = 0;
    ActiveAppRow row(watchedApp(true), EMVisualStyle::regular, [&] { ++kills; });
    row.resize(420, 60);
    row.show();
    CardButton* close = row.closeButton();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->title(), QStringLiteral("Close App"));
    EXPECT_EQ(close->look(), CardButtonLook::bordered);
    EXPECT_EQ(close->tint(), BrandTheme::red());
    EXPECT_TRUE(close->isVisible());

    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(kills, 1);
    // No confirmation and no change of its own: the next click is the next call.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(kills, 2);
    EXPECT_TRUE(close->isEnabled());
}

TEST(AppLimitRow, ShareUsedGivesTheFillAndTheTone) {
    struct Case {
        std::int64_t used;
        std::int64_t limit;
        double fraction;
        LimitTone tone;
    };
    constexpr auto maxSeconds = std::numeric_limits<std::int64_t>::max();
    for (const Case& c : {
             Case{60, 100, 0.60, LimitTone::amber},
             Case{59, 100, 0.59, LimitTone::purple},
             Case{85, 100, 0.85, LimitTone::red},
             Case{84, 100, 0.84, LimitTone::amber},
             Case{100, 100, 1.0, LimitTone::red},
             Case{150, 100, 1.0, LimitTone::red},
             Case{-5, 100, 0.0, LimitTone::purple},
             Case{0, 100, 0.0, LimitTone::purple},
             // No limit to share: nothing is divided.
             Case{30, 0, 0.0, LimitTone::purple},
             Case{30, -60, 0.0, LimitTone::purple},
             Case{-30, -60, 0.0, LimitTone::purple},
             Case{maxSeconds, 1, 1.0, LimitTone::red},
             Case{1, maxSeconds, 0.0, LimitTone::purple},
         }) {
        SCOPED_TRACE(std::to_string(c.used) + " of " + std::to_string(c.limit));
        const LimitProgress shown = AppLimitRow::progress(c.used, c.limit);
        EXPECT_NEAR(shown.fraction, c.fraction, 1e-12);
        EXPECT_EQ(shown.tone, c.tone);
    }
    EXPECT_EQ(AppLimitRow::toneColor(LimitTone::purple), BrandTheme::purple());
    EXPECT_EQ(AppLimitRow::toneColor(LimitTone::amber), BrandTheme::amber());
    EXPECT_EQ(AppLimitRow::toneColor(LimitTone::red), BrandTheme::red());
}

TEST(AppLimitRow, TextsOfTimeLeftAndTimeUsed) {
    struct Case {
        std::int64_t remaining;
        std::int64_t used;
        std::int64_t limit;
        const char* left;
        const char* usedLine;
    };
    for (const Case& c : {
             Case{425, 3175, 3600, "7m 05s left", "52m 55s of 1h 00m used"},
             Case{-30, 130, 100, "0s left", "2m 10s of 1m 40s used"},
             Case{0, 42, 0, "0s left", "42s of 0s used"},
             Case{7500, 0, 7500, "2h 05m left", "0s of 2h 05m used"},
         }) {
        SCOPED_TRACE(c.left);
        EXPECT_EQ(AppLimitRow::timeLeftText(c.remaining), QString::fromUtf8(c.left));
        EXPECT_EQ(AppLimitRow::usedText(c.used, c.limit), QString::fromUtf8(c.usedLine));
    }
}

TEST(AppLimitRow, TheBarAndTheTimeLeftShareTheTone) {
    testing::qtApplication();
    struct Case {
        QuotaItem item;
        int barValue;
        QColor tone;
        const char* left;
        const char* usedLine;
    };
    for (const Case& c : {
             Case{quota(40, 60, 100), 600, BrandTheme::amber(), "40s left", "1m 00s of 1m 40s used"},
             Case{quota(-50, 150, 100), AppLimitRow::barMaximum, BrandTheme::red(), "0s left", "2m 30s of 1m 40s used"},
             Case{quota(0, 42, 0), 0, BrandTheme::purple(), "0s left", "42s of 0s used"},
             Case{quota(105, -5, 100), 0, BrandTheme::purple(), "1m 45s left", "0s of 1m 40s used"},
         }) {
        SCOPED_TRACE(c.usedLine);
        AppLimitRow row(c.item, EMVisualStyle::glass);
        EXPECT_EQ(row.bar()->minimum(), 0);
        EXPECT_EQ(row.bar()->maximum(), AppLimitRow::barMaximum);
        EXPECT_EQ(row.bar()->value(), c.barValue);
        EXPECT_EQ(row.bar()->palette().color(QPalette::Highlight), c.tone);
        EXPECT_EQ(row.timeLeftLabel()->palette().color(QPalette::WindowText), c.tone);
        EXPECT_EQ(row.timeLeftLabel()->text(), QString::fromUtf8(c.left));
        EXPECT_EQ(row.usedLabel()->text(), QString::fromUtf8(c.usedLine));
        EXPECT_EQ(row.nameLabel()->fullText(), QStringLiteral("Game"));
    }
}

TEST(PermissionRequestRow, AskParentCallsOnRequestOncePerClick) {
    testing::qtApplication();
    int requests = 0;
    PermissionRequestRow row(blockedProgram(true), EMVisualStyle::glass, [&] { ++requests; });
    row.resize(420, 60);
    row.show();
    CardButton* ask = row.askButton();
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->isEnabled());
    EXPECT_EQ(ask->title(), QStringLiteral("Ask Parent"));
    EXPECT_EQ(ask->look(), CardButtonLook::borderedProminent);
    EXPECT_EQ(ask->tint(), BrandTheme::amber());
    QTest::mouseClick(ask, Qt::LeftButton);
    EXPECT_EQ(requests, 1);
    QTest::mouseClick(ask, Qt::LeftButton);
    EXPECT_EQ(requests, 2);
}

TEST(PermissionRequestRow, ARecordedRequestDisablesAskParentWithItsTitleUnchanged) {
    testing::qtApplication();
    int requests = 0;
    PermissionRequestRow row(blockedProgram(false), EMVisualStyle::regular, [&] { ++requests; });
    row.resize(420, 60);
    row.show();
    CardButton* ask = row.askButton();
    ASSERT_NE(ask, nullptr);
    EXPECT_FALSE(ask->isEnabled());
    EXPECT_TRUE(ask->isVisible());
    EXPECT_EQ(ask->title(), QStringLiteral("Ask Parent"));
    QTest::mouseClick(ask, Qt::LeftButton);
    ask->click();
    // Even a click signal that reaches the button some other way asks nothing.
    emit ask->clicked();
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(row.detailLabel()->fullText(), QStringLiteral("Blocked at 10:02. Requested at 10:05"));
}

TEST(StatusRows, LongTextsAreCutToOneLineOnlyWhereTheyMustBe) {
    testing::qtApplication();
    const QString full = QString::fromStdString(longName);

    ActiveAppRow active(watchedApp(true, longName), EMVisualStyle::glass, [] {});
    AppLimitRow limit(QuotaItem{.displayName = longName, .remainingSeconds = 60, .usedSeconds = 10,
                                .dailyLimitSeconds = 70},
                      EMVisualStyle::glass);
    PathPermissionItem program = blockedProgram(true);
    program.displayName = longName;
    program.detailText = "Blocked at 10:02. Path: /home/kid/" + longName;
    PermissionRequestRow permission(program, EMVisualStyle::glass, [] {});

    for (QWidget* row : {static_cast<QWidget*>(&active), static_cast<QWidget*>(&limit),
                         static_cast<QWidget*>(&permission)}) {
        row->resize(300, 100);
        row->show();
        QCoreApplication::processEvents();
    }
    for (const OneLineLabel* label : {active.nameLabel(), limit.nameLabel(), permission.detailLabel()}) {
        SCOPED_TRACE(label->fullText().toStdString());
        EXPECT_TRUE(label->text().endsWith(QStringLiteral("…")));
        EXPECT_LT(label->text().size(), label->fullText().size());
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    }
    EXPECT_EQ(active.nameLabel()->fullText(), full);
    // The name of a blocked program wraps instead.
    EXPECT_TRUE(permission.nameLabel()->wordWrap());
    EXPECT_EQ(permission.nameLabel()->text(), full);
    EXPECT_LE(permission.nameLabel()->width(), 300);
}

TEST(StatusRows, TheRowSurfaceFollowsTheStyle) {
    const SurfaceColors colors{.controlBackground = QColor(250, 250, 250), .primaryText = QColor(20, 20, 20),
                               .thinMaterial = QColor(240, 240, 240, 140)};
    const GlassSurface glass = rowSurface(EMVisualStyle::glass, colors);
    const GlassSurface regular = rowSurface(EMVisualStyle::regular, colors);
    for (const GlassSurface* surface : {&glass, &regular}) {
        EXPECT_DOUBLE_EQ(surface->cornerRadius, 8.0);
        ASSERT_EQ(surface->fills.size(), 1u);
        EXPECT_EQ(surface->fills[0].rgb(), colors.primaryText.rgb());
        EXPECT_FALSE(surface->shadow.has_value());
    }
    EXPECT_NEAR(glass.fills[0].alphaF(), 0.045, 2e-3);
    EXPECT_NEAR(regular.fills[0].alphaF(), 0.03, 2e-3);
    ASSERT_TRUE(glass.border.has_value());
    EXPECT_DOUBLE_EQ(glass.border->width, 0.5);
    EXPECT_EQ(glass.border->color.rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(glass.border->color.alphaF(), 0.1, 2e-3);
    EXPECT_FALSE(regular.border.has_value());
}

}  // namespace status_rows_test
}  // namespace norvale::agent
