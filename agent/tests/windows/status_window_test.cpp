#include "windows/status_window.hpp"

#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "model/model_fakes.hpp"
#include "windows/active_app_row.hpp"
#include "windows/app_limit_row.hpp"
#include "windows/card_button.hpp"
#include "windows/card_text.hpp"
#include "windows/expander_card.hpp"
#include "windows/friendly_empty_state.hpp"
#include "windows/guidance_card.hpp"
#include "windows/inline_banner.hpp"
#include "windows/notification_settings.hpp"
#include "windows/permission_request_row.hpp"
#include "windows/status_left_panel.hpp"
#include "windows/status_painted_widgets.hpp"
#include "windows/status_right_panel.hpp"
#include "windows/visual_style_setting.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionGuidanceMessage;
using contracts::CompanionPathPermissionRequest;
using contracts::CompanionPipeResponse;
using contracts::CompanionQuotaStatus;
using contracts::CompanionWatchedApp;
using testing::FakeDaemon;
using testing::ModelRig;
using testing::spinUntil;

// Whether `widget` is a `Part` or holds one.
template <class Part>
bool holds(QWidget* widget) {
    return widget != nullptr && (qobject_cast<Part*>(widget) != nullptr || !widget->findChildren<Part*>().isEmpty());
}

class CountingNotificationSettings final : public NotificationSettingsOpening {
public:
    int opened = 0;
    void openNotificationSettings() override { ++opened; }
};

// The status window over the model rig, with the style stored in a file of its own.
struct WindowRig {
    explicit WindowRig(const char* storedStyle = nullptr, bool reduceTransparency = false)
        : settings(folder.filePath("agent.ini"), QSettings::IniFormat) {
        if (storedStyle != nullptr) settings.setValue("norvale.em.visualStyle", storedStyle);
        style = std::make_unique<VisualStyleSetting>(settings);
        window = std::make_unique<StatusWindow>(
            rig.model(), StatusViewServices{.style = *style,
                                            .notificationSettings = notificationSettings,
                                            .clock = rig.clock,
                                            .localTime = rig.localTime,
                                            .reduceTransparency = [reduceTransparency] { return reduceTransparency; }});
        window->show();
    }
    ~WindowRig() { window.reset(); }

    StatusView& view() { return window->view(); }
    StatusLeftPanel& left() { return *view().leftPanel(); }
    StatusRightPanel& right() { return *view().rightPanel(); }
    // Runs the event loop until the window shows the model's latest state.
    void settle() {
        ASSERT_TRUE(spinUntil([&] { return !view().renderPending(); }));
        QCoreApplication::processEvents();
    }
    void apply(const CompanionPipeResponse& response) {
        ASSERT_TRUE(rig.apply(response));
        settle();
    }
    template <class Row>
    std::vector<Row*> rows(ExpanderCard* card) {
        if (card == nullptr || card->content() == nullptr) return {};
        const QList<Row*> found = card->content()->findChildren<Row*>();
        return {found.begin(), found.end()};
    }

    ModelRig rig;
    QTemporaryDir folder;
    QSettings settings;
    std::unique_ptr<VisualStyleSetting> style;
    CountingNotificationSettings notificationSettings;
    std::unique_ptr<StatusWindow> window;
};

CompanionWatchedApp watchedApp(std::string key, std::string name, std::int64_t processes) {
    CompanionWatchedApp app;
    app.trackingKey = std::move(key);
    app.displayName = std::move(name);
    app.state = "active";
    app.activeProcessCount = processes;
    for (std::int64_t i = 0; i < processes; ++i) app.activeProcessIds.push_back(100 + i);
    return app;
}

CompanionQuotaStatus quotaStatus(std::string key, std::string name, std::int64_t used, std::int64_t limit,
                                 std::string state = "active") {
    CompanionQuotaStatus status;
    status.trackingKey = std::move(key);
    status.displayName = std::move(name);
    status.state = std::move(state);
    status.usedSeconds = used;
    status.dailyLimitSeconds = limit;
    status.remainingSeconds = limit - used;
    return status;
}

// A day with two open apps, two limits (one spent), a blocked program and a parent's message.
CompanionPipeResponse busyDay() {
    CompanionPipeResponse response;
    response.serviceStatus = "Running";
    response.watchedApps = {watchedApp("app:minecraft", "Minecraft", 2), watchedApp("app:paint", "Paint", 0)};
    response.statuses = {quotaStatus("app:minecraft", "Minecraft", 1500, 3600),
                         quotaStatus("app:roblox", "Roblox", 1800, 1800, "blocked_quota_exhausted"),
                         quotaStatus("screen:device", "Screen", 0, 0)};
    CompanionPathPermissionRequest blocked;
    blocked.trackingKey = "path:tool";
    blocked.displayName = "tool";
    blocked.executablePath = "/home/child/Downloads/tool";
    blocked.lastBlockedAtUtc = testing::kRigStart;
    blocked.state = "blocked";
    response.pathPermissionRequests = {blocked};
    CompanionGuidanceMessage message;
    message.messageId = "m1";
    message.title = "Homework first";
    message.body = "Finish maths before games.";
    message.suggestedActions = {"OK", "Five more minutes?"};
    message.createdAtUtc = testing::kRigStart;
    response.guidanceMessages = {message};
    return response;
}

TEST(StatusWindow, AFreshModelShowsAQuietDay) {
    WindowRig rig;
    const HeroGauge& hero = rig.left().gauge()->gauge();
    EXPECT_EQ(hero.emoji, "🎉");
    EXPECT_EQ(hero.mainText, "All good!");
    EXPECT_EQ(hero.captionText, "Free play time");
    EXPECT_FALSE(rig.left().subTextCapsule()->isVisible());
    EXPECT_EQ(rig.left().askButton()->text(), "Ask for bonus time");
    EXPECT_TRUE(rig.left().askButton()->isEnabled());
    EXPECT_EQ(rig.left().connectionLabel()->text(), "Connecting…");
    EXPECT_EQ(rig.left().connectionDot()->color(), BrandTheme::amber());
    // The rig's clock reads 20:26 in its zone.
    EXPECT_EQ(rig.left().greetingLabel()->text(), "Good evening 👋");
    EXPECT_FALSE(rig.left().requestLineLabel()->isVisible());

    EXPECT_TRUE(rig.right().headerBadges().empty());
    EXPECT_TRUE(rig.right().banners().empty());
    EXPECT_TRUE(rig.right().guidanceCards().empty());
    ASSERT_NE(rig.right().activeAppsCard(), nullptr);
    EXPECT_EQ(rig.right().activeAppsCard()->badge()->text(), "0 running");
    EXPECT_TRUE(rig.right().activeAppsCard()->isExpanded());
    EXPECT_EQ(rig.right().appTimersCard()->badge()->text(), "No limits");
    EXPECT_TRUE(rig.right().appTimersCard()->isExpanded());
    EXPECT_EQ(rig.right().permissionsCard(), nullptr);
    EXPECT_EQ(rig.right().recentUpdatesCard()->badge()->text(), "All quiet");
    EXPECT_FALSE(rig.right().recentUpdatesCard()->isExpanded());
    EXPECT_EQ(rig.right().recentUpdatesCard()->content(), nullptr);
    // Open cards show their empty states.
    for (ExpanderCard* card : {rig.right().activeAppsCard(), rig.right().appTimersCard()}) {
        EXPECT_TRUE(holds<FriendlyEmptyState>(card->content())) << card->titleLabel()->fullText().toStdString();
    }
    EXPECT_EQ(rig.right().sections(),
              (std::vector<QWidget*>{rig.right().activeAppsCard(), rig.right().appTimersCard(),
                                     rig.right().recentUpdatesCard()}));
}

TEST(StatusWindow, ShowsTheRowsOfTheDaemonsAnswer) {
    WindowRig rig;
    rig.apply(busyDay());

    const HeroGauge& hero = rig.left().gauge()->gauge();
    EXPECT_EQ(hero.subText, "Roblox");  // spent, so the most constrained
    EXPECT_EQ(hero.emoji, "⏳");
    EXPECT_TRUE(rig.left().subTextCapsule()->isVisible());
    EXPECT_EQ(rig.left().subTextCapsule()->text(), "Roblox");
    EXPECT_EQ(rig.left().askButton()->text(), "Ask for more time");
    EXPECT_EQ(rig.left().connectionLabel()->text(), "Connected");
    EXPECT_EQ(rig.left().connectionDot()->color(), BrandTheme::green());

    std::vector<QString> badges;
    for (const CapsuleLabel* badge : rig.right().headerBadges()) badges.push_back(badge->text());
    EXPECT_EQ(badges, (std::vector<QString>{"2 running", "1 paused"}));

    const auto apps = rig.rows<ActiveAppRow>(rig.right().activeAppsCard());
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0]->app().displayName, "Minecraft");
    EXPECT_NE(apps[0]->closeButton(), nullptr);
    EXPECT_EQ(apps[1]->closeButton(), nullptr);  // nothing running to end
    EXPECT_EQ(rig.right().activeAppsCard()->badge()->text(), "2 running");

    const auto limits = rig.rows<AppLimitRow>(rig.right().appTimersCard());
    ASSERT_EQ(limits.size(), 2u);  // the screen has no daily limit
    EXPECT_EQ(limits[0]->quota().displayName, "Minecraft");
    EXPECT_EQ(limits[1]->quota().displayName, "Roblox");
    EXPECT_EQ(rig.right().appTimersCard()->badge()->text(), "2 active");

    ASSERT_NE(rig.right().permissionsCard(), nullptr);
    EXPECT_EQ(rig.right().permissionsCard()->badge()->text(), "1 waiting");
    ASSERT_EQ(rig.rows<PermissionRequestRow>(rig.right().permissionsCard()).size(), 1u);

    ASSERT_EQ(rig.right().guidanceCards().size(), 1u);
    EXPECT_EQ(rig.right().guidanceCards()[0]->message().messageId, "m1");
    EXPECT_EQ(rig.right().sections(),
              (std::vector<QWidget*>{rig.right().guidanceCards()[0], rig.right().activeAppsCard(),
                                     rig.right().appTimersCard(), rig.right().permissionsCard(),
                                     rig.right().recentUpdatesCard()}));

    // When the requests go, the card goes; when they come back, it is open as before.
    ExpanderCard* permissions = rig.right().permissionsCard();
    permissions->toggle();
    EXPECT_FALSE(rig.view().viewState().expansion.permissionsExpanded);
    CompanionPipeResponse cleared = busyDay();
    cleared.pathPermissionRequests.clear();
    rig.apply(cleared);
    EXPECT_EQ(rig.right().permissionsCard(), nullptr);
    rig.apply(busyDay());
    ASSERT_NE(rig.right().permissionsCard(), nullptr);
    EXPECT_FALSE(rig.right().permissionsCard()->isExpanded());
}

// Each change comes alone, after a plain answer, so that each must reach the window by itself.
TEST(StatusWindow, ALockCardAndNoticesFromTheDaemonReachTheirPanels) {
    WindowRig rig;
    CompanionPipeResponse response;
    response.serviceStatus = "Running";
    rig.apply(response);

    contracts::CompanionDeviceLockCommand lock;
    lock.commandId = "c1";
    lock.trackingKey = "screen:device";
    lock.displayName = "Screen time";
    lock.message = "";
    lock.remainingSeconds = 240;
    lock.lockAtUtc = testing::kRigStart + std::chrono::seconds(240);
    response.deviceLockCommand = lock;
    rig.apply(response);
    const HeroGauge& hero = rig.left().gauge()->gauge();
    EXPECT_EQ(hero.emoji, "⏰");
    EXPECT_EQ(hero.mainText, "4m 00s");
    EXPECT_EQ(hero.captionText, "locks soon");
    EXPECT_EQ(hero.ringColor, ThemeColor::red);
    EXPECT_EQ(rig.left().subTextCapsule()->text(), "Screen time");
    EXPECT_EQ(rig.left().askButton()->text(), "Ask for more time");

    contracts::CompanionNotification notice;
    notice.kind = "warning";
    notice.appName = "Minecraft";
    notice.trackingKey = "app:minecraft";
    notice.remainingSeconds = 300;
    notice.createdAtUtc = testing::kRigStart;
    response.notifications = {notice};
    rig.apply(response);
    ExpanderCard* recent = rig.right().recentUpdatesCard();
    EXPECT_EQ(recent->badge()->text(), "1 today");
    EXPECT_EQ(recent->content(), nullptr);  // still folded
    recent->toggle();
    ASSERT_NE(recent->content(), nullptr);
    const QList<QLabel*> lines = recent->content()->findChildren<QLabel*>();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0]->text(), rig.rig.model().recentNotifications().at(0));
}

TEST(StatusWindow, TheAskButtonAsksOnceAndRestsWhileTheRequestIsOut) {
    WindowRig rig;
    AskForTimeButton* ask = rig.left().askButton();
    ask->click();
    ASSERT_TRUE(rig.rig.waitForHeld(1));
    EXPECT_EQ(rig.rig.daemon.heldRequest(0).command, "request_screen_time");
    EXPECT_EQ(rig.rig.log.only("request_more_time_clicked").at("payload").at("source"), "status_window");
    rig.settle();
    EXPECT_FALSE(ask->isEnabled());
    EXPECT_DOUBLE_EQ(ask->look().opacity, 0.6);
    EXPECT_TRUE(rig.left().showsRequestLine());
    EXPECT_EQ(rig.left().requestLineLabel()->text(), "Asking for more time…");

    // A click on the resting button, and the action reached anyway, send nothing more.
    ask->click();
    EXPECT_FALSE(rig.view().actions().askForMoreTime());
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.rig.daemon.count("request_screen_time"), 1u);

    rig.rig.daemon.release(FakeDaemon::connectFailed(rig.rig.socketPath));
    ASSERT_TRUE(spinUntil([&] { return !rig.rig.model().moreTimeRequestInFlight(); }));
    rig.settle();
    EXPECT_TRUE(ask->isEnabled());
    EXPECT_DOUBLE_EQ(ask->look().opacity, 1.0);
    // The ask did not get through: its line turns orange.
    ASSERT_TRUE(rig.rig.model().requestStatus());
    EXPECT_EQ(rig.rig.model().requestStatus()->sent, std::optional<bool>(false));
    EXPECT_EQ(rig.left().requestLineLabel()->text().toStdString(), rig.rig.model().requestStatus()->text);
    EXPECT_EQ(rig.left().requestLineLabel()->palette().color(QPalette::WindowText), BrandTheme::orange());
}

TEST(StatusWindow, EachRefreshClickPollsOnce) {
    WindowRig rig;
    rig.left().refreshButton()->click();
    rig.left().refreshButton()->click();
    ASSERT_TRUE(rig.rig.waitForHeld(2));
    EXPECT_EQ(rig.rig.daemon.count("poll"), 2u);
    EXPECT_TRUE(rig.left().refreshButton()->isEnabled());
}

TEST(StatusWindow, RowButtonsReachTheModelWithTheirRowsItem) {
    WindowRig rig;
    rig.apply(busyDay());

    // "Close App": the row's app; a second click while the kill is out sends nothing.
    auto apps = rig.rows<ActiveAppRow>(rig.right().activeAppsCard());
    ASSERT_EQ(apps.size(), 2u);
    apps[0]->closeButton()->click();
    ASSERT_TRUE(rig.rig.waitForHeld(1));
    auto kill = rig.rig.daemon.heldRequest(0);
    EXPECT_EQ(kill.command, "control");
    EXPECT_EQ(kill.action, "kill");
    EXPECT_EQ(kill.trackingKey, "app:minecraft");
    rig.settle();
    apps = rig.rows<ActiveAppRow>(rig.right().activeAppsCard());
    apps[0]->closeButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.rig.daemon.count("control"), 1u);
    rig.rig.daemon.release(FakeDaemon::ok(busyDay()));
    ASSERT_TRUE(spinUntil([&] { return !rig.rig.model().controlInFlight(); }));
    rig.settle();

    // "Ask Parent": the row's program.
    auto requests = rig.rows<PermissionRequestRow>(rig.right().permissionsCard());
    ASSERT_EQ(requests.size(), 1u);
    requests[0]->askButton()->click();
    ASSERT_TRUE(rig.rig.waitForHeld(1));
    auto ask = rig.rig.daemon.heldRequest(0);
    EXPECT_EQ(ask.action, "request_permission");
    EXPECT_EQ(ask.trackingKey, "path:tool");
    EXPECT_EQ(ask.executablePath, "/home/child/Downloads/tool");
    rig.rig.daemon.release(FakeDaemon::connectFailed(rig.rig.socketPath));
    ASSERT_TRUE(spinUntil([&] { return !rig.rig.model().controlInFlight(); }));

    // A guidance answer: the card's message and the chosen text, from the status window.
    rig.settle();
    ASSERT_EQ(rig.right().guidanceCards().size(), 1u);
    const auto& buttons = rig.right().guidanceCards()[0]->answerButtons();
    ASSERT_EQ(buttons.size(), 3u);
    buttons[1]->click();
    ASSERT_TRUE(rig.rig.waitForHeld(1));
    auto answer = rig.rig.daemon.heldRequest(0);
    EXPECT_EQ(answer.command, "guidance_response");
    ASSERT_TRUE(answer.guidanceResponse);
    EXPECT_EQ(*answer.guidanceResponse,
              (contracts::CompanionGuidanceResponse{"m1", "Five more minutes?", "responded"}));
    EXPECT_EQ(rig.rig.log.only("guidance_reply_selected").at("payload").at("via"), "status_window");
}

TEST(StatusWindow, BannersStandAboveTheGuidanceAndTurnOnOpensTheSettings) {
    WindowRig rig;
    rig.rig.notifications.authorizationValue = NotificationAuthorization::denied;
    bool read = false;
    rig.rig.model().refreshNotificationAuthorization([&] { read = true; });
    ASSERT_TRUE(spinUntil([&] { return read; }));
    rig.apply(busyDay());
    rig.rig.daemon.setScript([](const contracts::CompanionPipeRequest&) -> std::optional<FakeDaemon::Reply> {
        return FakeDaemon::connectFailed("/nowhere");
    });
    ASSERT_TRUE(rig.rig.refresh());
    rig.settle();

    const auto& banners = rig.right().banners();
    ASSERT_EQ(banners.size(), 2u);
    EXPECT_EQ(banners[0]->content().systemImage, "bell.badge.fill");
    EXPECT_EQ(banners[1]->content().text, rig.rig.model().lastError());
    EXPECT_EQ(rig.left().connectionLabel()->text(), "Disconnected");
    EXPECT_EQ(rig.left().connectionDot()->color(), BrandTheme::red());
    const auto sections = rig.right().sections();
    ASSERT_GE(sections.size(), 3u);
    EXPECT_EQ(sections[0], banners[0]);
    EXPECT_EQ(sections[1], banners[1]);
    EXPECT_EQ(sections[2], rig.right().guidanceCards().at(0));

    ASSERT_NE(banners[0]->button(), nullptr);
    EXPECT_EQ(banners[1]->button(), nullptr);
    banners[0]->button()->click();
    EXPECT_EQ(rig.notificationSettings.opened, 1);
}

TEST(StatusWindow, AStyleSegmentWritesTheSettingAndBothPanelsRedraw) {
    WindowRig rig;
    rig.apply(busyDay());
    ASSERT_EQ(rig.right().styleToggle()->selected(), EMVisualStyle::glass);
    EXPECT_EQ(rig.left().visualStyle(), EMVisualStyle::glass);

    rig.right().segment(EMVisualStyle::regular)->click();
    EXPECT_EQ(rig.settings.value("norvale.em.visualStyle").toString(), "regular");
    rig.settle();
    EXPECT_EQ(rig.left().visualStyle(), EMVisualStyle::regular);
    EXPECT_EQ(rig.left().gauge()->visualStyle(), EMVisualStyle::regular);
    EXPECT_EQ(rig.right().visualStyle(), EMVisualStyle::regular);
    EXPECT_EQ(rig.right().styleToggle()->selected(), EMVisualStyle::regular);
    for (ExpanderCard* card : {rig.right().activeAppsCard(), rig.right().appTimersCard(), rig.right().permissionsCard()}) {
        EXPECT_EQ(card->visualStyle(), EMVisualStyle::regular) << card->titleLabel()->fullText().toStdString();
    }
    EXPECT_EQ(rig.right().guidanceCards().at(0)->visualStyle(), EMVisualStyle::regular);
    for (ActiveAppRow* row : rig.rows<ActiveAppRow>(rig.right().activeAppsCard())) {
        EXPECT_EQ(row->visualStyle(), EMVisualStyle::regular);
    }

    // Choosing the selected segment again writes it again and changes nothing seen.
    rig.right().segment(EMVisualStyle::regular)->click();
    rig.settle();
    EXPECT_EQ(rig.right().styleToggle()->selected(), EMVisualStyle::regular);
    rig.right().segment(EMVisualStyle::glass)->click();
    rig.settle();
    EXPECT_EQ(rig.settings.value("norvale.em.visualStyle").toString(), "glass");
    EXPECT_EQ(rig.left().visualStyle(), EMVisualStyle::glass);
    EXPECT_EQ(rig.right().activeAppsCard()->visualStyle(), EMVisualStyle::glass);
}

TEST(StatusWindow, ReducedTransparencyDrawsRegularWhileGlassStaysSelected) {
    WindowRig rig("glass", true);
    EXPECT_EQ(rig.left().visualStyle(), EMVisualStyle::regular);
    EXPECT_EQ(rig.right().visualStyle(), EMVisualStyle::regular);
    EXPECT_EQ(rig.right().styleToggle()->selected(), EMVisualStyle::glass);
    EXPECT_EQ(rig.right().styleToggle()->fill(),
              resolveTone({ThemeColor::primary, 0.05}, rig.right().styleToggle()->palette()));
}

}  // namespace
}  // namespace norvale::agent
