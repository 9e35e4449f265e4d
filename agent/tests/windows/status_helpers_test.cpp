// The status window's small decisions, each without a screen: the greeting, the connection dot,
// the time ring's gradient, a fresh view's state and the choice of the notification settings.

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "support/qt_application.hpp"
#include "windows/connection_dot.hpp"
#include "windows/greeting.hpp"
#include "windows/notification_settings.hpp"
#include "windows/quota_gradient.hpp"
#include "windows/status_view_state.hpp"
#include "windows/visual_style_setting.hpp"

namespace norvale::agent {
namespace {

using namespace std::chrono_literals;

class ZoneAt final : public platform::LocalTimeOffset {
public:
    explicit ZoneAt(std::int64_t seconds) : seconds_(seconds) {}
    std::int64_t secondsFromUtcAt(platform::WallTime) const override { return seconds_; }

private:
    std::int64_t seconds_;
};

// 2026-12-14T00:00:00Z.
constexpr platform::WallTime kMidnightUtc{std::chrono::seconds(1'797'206'400)};

const std::string kWave = "\xF0\x9F\x91\x8B";

TEST(StatusGreeting, FollowsTheLocalHour) {
    struct Case {
        std::chrono::minutes localTime;
        std::string greeting;
    };
    const std::vector<Case> cases = {
        {0h, "Good morning"},         {11h + 59min, "Good morning"}, {12h, "Good afternoon"},
        {17h + 59min, "Good afternoon"}, {18h, "Good evening"},      {23h + 59min, "Good evening"},
    };
    // The same local times in three zones: the greeting reads local time, never UTC.
    for (const std::int64_t offset : {0L, 2L * 3600, -(9L * 3600 + 30 * 60)}) {
        const ZoneAt zone(offset);
        for (const Case& c : cases) {
            const platform::testing::FakeWallClock clock(kMidnightUtc + c.localTime - std::chrono::seconds(offset));
            EXPECT_EQ(greetingText(clock, zone).toStdString(), c.greeting + " " + kWave)
                << "offset " << offset << " at " << c.localTime.count() << " min";
        }
    }
}

TEST(StatusGreeting, LocalHourOfAnInstantBefore1970) {
    // 1969-12-31T22:30:00Z is 22 o'clock, not a negative hour.
    EXPECT_EQ(localHour(platform::WallTime(std::chrono::seconds(-5400)), 0), 22);
    EXPECT_EQ(localHour(platform::WallTime(std::chrono::seconds(-5400)), 3600), 23);
}

TEST(StatusConnectionDot, ColourFromStatusAndLastError) {
    struct Case {
        const char* status;
        const char* lastError;
        QColor colour;
    };
    const std::vector<Case> cases = {
        {"Running", "", BrandTheme::green()},
        {"Running", "Connection refused.", BrandTheme::red()},
        {"Starting…", "", BrandTheme::amber()},
        {"Disconnected", "", BrandTheme::amber()},
        {"ERROR", "", BrandTheme::red()},
        {"Error", "The daemon said no.", BrandTheme::red()},
        {"Unavailable", "", BrandTheme::red()},
        {"Starting…", "Socket missing.", BrandTheme::red()},
        {"", "", BrandTheme::green()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connectionDotColor(QString::fromUtf8(c.status), QString::fromUtf8(c.lastError)), c.colour)
            << '"' << c.status << "\" / \"" << c.lastError << '"';
    }
}

TEST(StatusRingGradient, ColoursFromTheUsedShare) {
    const BrandGradient hot{BrandTheme::red(), BrandTheme::orange()};
    const BrandGradient warm{BrandTheme::amber(), BrandTheme::orange()};
    const BrandGradient calm{BrandTheme::purple(), BrandTheme::cyan()};
    struct Case {
        double share;
        BrandGradient gradient;
    };
    const std::vector<Case> cases = {
        {0.85, hot},   {1.0, hot},  {0.8499, warm}, {0.6, warm},
        {0.5999, calm}, {0.0, calm}, {std::numeric_limits<double>::quiet_NaN(), calm},
        {-0.5, calm},  {7.0, hot},
    };
    for (const Case& c : cases) EXPECT_EQ(BrandTheme::quotaGradient(c.share), c.gradient) << c.share;
}

TEST(StatusRingGradient, RunsFromTopLeadingToBottomTrailing) {
    const QLinearGradient drawn = BrandTheme::quotaGradient(0.9).across(QRectF(10, 20, 100, 50));
    EXPECT_EQ(drawn.start(), QPointF(10, 20));
    EXPECT_EQ(drawn.finalStop(), QPointF(110, 70));
    const QGradientStops expected = {{0.0, BrandTheme::red()}, {1.0, BrandTheme::orange()}};
    EXPECT_EQ(drawn.stops(), expected);
}

TEST(StatusViewState, AFreshViewOpensEveryCardButRecentUpdates) {
    testing::qtApplication();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("agent.ini"));
    QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("norvale.em.visualStyle"), QStringLiteral("regular"));
    QSettings settings(path, QSettings::IniFormat);
    VisualStyleSetting style(settings);

    const StatusViewState state = initialStatusViewState(style);
    EXPECT_EQ(state.storedStyleRaw, "regular");
    EXPECT_FALSE(state.reduceTransparency);
    EXPECT_TRUE(state.expansion.activeAppsExpanded);
    EXPECT_TRUE(state.expansion.limitedAppsExpanded);
    EXPECT_TRUE(state.expansion.permissionsExpanded);
    EXPECT_FALSE(state.expansion.recentActivityExpanded);

    // A view made after the child folded and opened cards starts over; the injected reading is used.
    EXPECT_TRUE(initialStatusViewState(style, [] { return true; }).reduceTransparency);
    EXPECT_EQ(initialStatusViewState(style).expansion, StatusViewExpansion{});
}

TEST(NotificationSettings, ChoosesTheCurrentDesktopsProgramThenAnyInstalled) {
    const std::vector<SettingsProgram> known = {
        {{QStringLiteral("GNOME")}, QStringLiteral("gnome-settings"), {QStringLiteral("notifications")}},
        {{QStringLiteral("KDE")}, QStringLiteral("kde-settings"), {QStringLiteral("kcm")}},
        {{QStringLiteral("XFCE")}, QStringLiteral("xfce-settings"), {}},
    };
    struct Case {
        const char* name;
        const char* desktop;
        QStringList installed;
        std::optional<ProgramLaunch> launch;
    };
    const std::vector<Case> cases = {
        {"the desktop's own", "KDE", {"gnome-settings", "kde-settings"},
         ProgramLaunch{"/usr/bin/kde-settings", {"kcm"}}},
        {"names compared without case, in a list", "ubuntu:gnome", {"kde-settings", "gnome-settings"},
         ProgramLaunch{"/usr/bin/gnome-settings", {"notifications"}}},
        {"the desktop's own is missing: the first installed", "KDE", {"xfce-settings", "gnome-settings"},
         ProgramLaunch{"/usr/bin/gnome-settings", {"notifications"}}},
        {"no desktop named", "", {"xfce-settings"}, ProgramLaunch{"/usr/bin/xfce-settings", {}}},
        {"nothing installed", "GNOME", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto installed = [&](const QString& program) {
            return c.installed.contains(program) ? QStringLiteral("/usr/bin/") + program : QString();
        };
        EXPECT_EQ(chooseNotificationSettingsProgram(known, QString::fromUtf8(c.desktop), installed), c.launch);
    }
}

TEST(NotificationSettings, OpensTheChosenProgramOrNothingSilently) {
    struct Started {
        QString path;
        QStringList arguments;
    };
    for (const bool gnomeInstalled : {true, false}) {
        std::vector<Started> started;
        DesktopNotificationSettings opener({
            .installedPath =
                [&](const QString& program) {
                    return gnomeInstalled && program == QStringLiteral("gnome-control-center")
                               ? QStringLiteral("/usr/bin/gnome-control-center")
                               : QString();
                },
            .currentDesktop = [] { return QStringLiteral("GNOME"); },
            .startDetached =
                [&](const QString& path, const QStringList& arguments) {
                    started.push_back({path, arguments});
                    return false;  // a program that fails to start is not reported either
                },
        });
        opener.openNotificationSettings();
        if (gnomeInstalled) {
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0].path, "/usr/bin/gnome-control-center");
            EXPECT_EQ(started[0].arguments, QStringList{QStringLiteral("notifications")});
        } else {
            EXPECT_TRUE(started.empty());
        }
    }
}

}  // namespace
}  // namespace norvale::agent
