#include "desktop/user_notification_service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "norvale/platform/system_log.hpp"
#include "support/fake_desktop.hpp"

namespace norvale::agent {

void PrintTo(const BannerOutcome& outcome, std::ostream* out) {
    *out << outcome.logText();
    if (!outcome.failure().empty()) *out << "(\"" << outcome.failure() << "\")";
}

namespace {

using testing::FakeDesktop;
using testing::FakeDesktopOptions;
using testing::waitUntil;

struct FakeTray final : TrayMessages {
    bool available = true;
    std::vector<std::string> shown;

    bool canShowMessages() const override { return available; }
    void showMessage(const std::string& title, const std::string& body, bool isUrgent) override {
        shown.push_back(title + "|" + body + (isUrgent ? "|urgent" : ""));
    }
};

struct RecordingDelegate final : GuidanceBannerDelegate {
    std::vector<std::pair<std::string, GuidanceBannerInfo>> actions;
    int plainClicks = 0;
    void bannerAction(std::string_view actionIdentifier, const GuidanceBannerInfo& info) override {
        actions.emplace_back(std::string(actionIdentifier), info);
    }
    void plainBannerClicked() override { ++plainClicks; }
};

contracts::CompanionGuidanceMessage guidance(const std::string& id, std::vector<std::string> replies = {"Yes", "No"}) {
    contracts::CompanionGuidanceMessage message;
    message.messageId = id;
    message.title = "Title " + id;
    message.body = "Body " + id;
    message.suggestedActions = std::move(replies);
    return message;
}

BannerOutcome waitFor(const std::function<void(BannerPosting::Done)>& start) {
    std::optional<BannerOutcome> outcome;
    start([&](BannerOutcome result) { outcome = std::move(result); });
    EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    return outcome.value_or(BannerOutcome::addFailed("no outcome"));
}

BannerOutcome post(UserNotificationService& service, const std::string& title = "T", bool urgent = false) {
    return waitFor([&](auto done) { service.post(title, "B", urgent, std::move(done)); });
}

BannerOutcome postGuidance(UserNotificationService& service, const contracts::CompanionGuidanceMessage& message) {
    return waitFor([&](auto done) { service.postGuidance(message, std::move(done)); });
}

void prepare(UserNotificationService& service) {
    bool done = false;
    service.prepare([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

class UserNotificationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::qtApplication();
        platform::setDefaultLogSink(&log);
    }
    void TearDown() override { platform::setDefaultLogSink(nullptr); }

    platform::CapturingLogSink log;
    FakeTray tray;
    RecordingDelegate delegate;
};

// The notification id the fake gave the latest Notify.
std::uint32_t lastNotificationId(FakeDesktop& desktop) {
    const auto calls = desktop.calls("Notify");
    return calls.empty() ? 0 : calls.back().value("result", 0u);
}

struct SurfaceCase {
    const char* name;
    FakeDesktopOptions desktop;
    bool trayAvailable;
    NotificationAuthorization authorization;
    const char* alertStyle;
    // none: not checked here (a post would try to start the service)
    std::optional<BannerOutcome> plain;
    std::optional<BannerOutcome> guidance;
    int trayMessages;
};

TEST_F(UserNotificationServiceTest, WhereBannersCanGoDecidesAuthorizationAndOutcomes) {
    const SurfaceCase cases[] = {
        {"service running", {}, true, NotificationAuthorization::authorized, "banner", BannerOutcome::posted(),
         BannerOutcome::posted(), 0},
        {"service startable", {.notifications = false, .activatableNotifications = true}, true,
         NotificationAuthorization::authorized, "banner", std::nullopt, std::nullopt, 0},
        {"tray only", {.notifications = false}, true, NotificationAuthorization::authorized, "banner",
         BannerOutcome::posted(), BannerOutcome::notAuthorized(), 1},
        {"nothing", {.notifications = false}, false, NotificationAuthorization::unknown, "unknown",
         BannerOutcome::notAuthorized(), BannerOutcome::notAuthorized(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop(c.desktop);
        ASSERT_TRUE(desktop.ready()) << desktop.failure();
        tray.available = c.trayAvailable;
        tray.shown.clear();
        UserNotificationService service(desktop.connect("session"), &tray);
        EXPECT_EQ(service.authorization(), NotificationAuthorization::unknown);
        prepare(service);
        EXPECT_EQ(service.authorization(), c.authorization);
        EXPECT_EQ(service.alertStyleName(), c.alertStyle);
        if (c.plain) {
            EXPECT_EQ(post(service), *c.plain);
        }
        if (c.guidance) {
            EXPECT_EQ(postGuidance(service, guidance("m1")), *c.guidance);
        }
        EXPECT_EQ(static_cast<int>(tray.shown.size()), c.trayMessages);
        if (c.trayMessages > 0) {
            EXPECT_EQ(tray.shown.front(), "T|B");
        }
        if (!c.desktop.notifications) {
            EXPECT_TRUE(desktop.calls("Notify").empty());
        }
    }
}

TEST_F(UserNotificationServiceTest, ServiceStartableOnlyButFailingToStartGivesAddFailed) {
    FakeDesktop desktop({.notifications = false, .activatableNotifications = true});
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    UserNotificationService service(desktop.connect("session"), nullptr);
    prepare(service);
    const auto outcome = post(service);
    EXPECT_EQ(outcome.kind(), BannerOutcome::Kind::addFailed);
    EXPECT_FALSE(outcome.failure().empty());
    EXPECT_EQ(postGuidance(service, guidance("m1")).kind(), BannerOutcome::Kind::addFailed);
}

TEST_F(UserNotificationServiceTest, WithoutSessionBusEveryPostIsNoAppBundleAndNothingIsAsked) {
    auto noBus = QDBusConnection::connectToBus(QString("unix:path=/nonexistent/norvale-bus"), "no-session-bus");
    {
        UserNotificationService service(noBus, &tray);
        prepare(service);
        EXPECT_EQ(service.authorization(), NotificationAuthorization::denied);
        EXPECT_EQ(post(service), BannerOutcome::noAppBundle());
        EXPECT_EQ(postGuidance(service, guidance("m1")), BannerOutcome::noAppBundle());

        std::optional<NotificationAuthorization> refreshed;
        service.refresh([&](NotificationAuthorization a) { refreshed = a; });
        ASSERT_TRUE(waitUntil([&] { return refreshed.has_value(); }));
        EXPECT_EQ(*refreshed, NotificationAuthorization::denied);
    }
    QDBusConnection::disconnectFromBus("no-session-bus");
    EXPECT_TRUE(tray.shown.empty());
    EXPECT_EQ(log.messages("notifications"),
              std::vector<std::string>{"Running outside app bundle; notifications unavailable."});
}

TEST_F(UserNotificationServiceTest, NotifyCarriesTheBannerAndItsActions) {
    FakeDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    UserNotificationService service(desktop.connect("session"), &tray);
    prepare(service);
    ASSERT_EQ(post(service, "Quiet", false), BannerOutcome::posted());
    ASSERT_EQ(post(service, "Loud", true), BannerOutcome::posted());
    auto urgentGuidance = guidance("g-1", {"On my way", "Five more minutes"});
    urgentGuidance.urgent = true;
    ASSERT_EQ(postGuidance(service, urgentGuidance), BannerOutcome::posted());
    ASSERT_EQ(postGuidance(service, guidance("g-2", {})), BannerOutcome::posted());

    const auto calls = desktop.calls("Notify");
    ASSERT_EQ(calls.size(), 4u);
    const nlohmann::json expected[] = {
        {"Norvale", 0, "", "Quiet", "B", {"default", "Open"}, {{"suppress-sound", true}}, -1},
        {"Norvale", 0, "", "Loud", "B", {"default", "Open"}, nlohmann::json::object(), -1},
        {"Norvale", 0, "", "Title g-1", "Body g-1",
         {"norvale.guidance.reply.0", "On my way", "norvale.guidance.reply.1", "Five more minutes", "default", "Open"},
         nlohmann::json::object(), -1},
        {"Norvale", 0, "", "Title g-2", "Body g-2", {"default", "Open"}, {{"suppress-sound", true}}, -1},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i]["path"], "/org/freedesktop/Notifications");
        EXPECT_EQ(calls[i]["interface"], "org.freedesktop.Notifications");
        EXPECT_EQ(calls[i]["arguments"], expected[i]);
    }
}

TEST_F(UserNotificationServiceTest, RepostReplacesTheEarlierBannerOfTheSameMessage) {
    FakeDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    UserNotificationService service(desktop.connect("session"), &tray);
    prepare(service);
    ASSERT_EQ(postGuidance(service, guidance("a")), BannerOutcome::posted());
    const auto first = lastNotificationId(desktop);
    ASSERT_EQ(postGuidance(service, guidance("b")), BannerOutcome::posted());
    ASSERT_EQ(postGuidance(service, guidance("a")), BannerOutcome::posted());

    const auto calls = desktop.calls("Notify");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1]["arguments"][1], 0);
    EXPECT_EQ(calls[2]["arguments"][1], first);

    // The replaced banner answers once, with what the latest post carried.
    service.setGuidanceDelegate(&delegate);
    desktop.emitActionInvoked(first, "norvale.guidance.reply.0");
    ASSERT_TRUE(waitUntil([&] { return delegate.actions.size() == 1; }));
    EXPECT_EQ(delegate.actions[0].second, (GuidanceBannerInfo{"a", {"Yes", "No"}}));
}

TEST_F(UserNotificationServiceTest, RepliesDismissalsAndOtherClosesReachTheDelegateAsTheyShould) {
    FakeDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    UserNotificationService service(desktop.connect("session"), &tray);
    service.setGuidanceDelegate(&delegate);
    prepare(service);
    ASSERT_EQ(postGuidance(service, guidance("reply", {"Ok", "Later"})), BannerOutcome::posted());
    const auto replied = lastNotificationId(desktop);
    ASSERT_EQ(postGuidance(service, guidance("dismiss")), BannerOutcome::posted());
    const auto dismissed = lastNotificationId(desktop);
    ASSERT_EQ(postGuidance(service, guidance("expire")), BannerOutcome::posted());
    const auto expired = lastNotificationId(desktop);
    ASSERT_EQ(post(service, "plain"), BannerOutcome::posted());
    const auto plain = lastNotificationId(desktop);

    desktop.emitActionInvoked(replied, "norvale.guidance.reply.1");
    desktop.emitNotificationClosed(replied, 2);                   // a server closing the answered banner
    desktop.emitNotificationClosed(expired, 1);                   // expired
    desktop.emitNotificationClosed(expired, 3);                   // closed by a call
    desktop.emitActionInvoked(plain, "default");                  // not a guidance banner
    desktop.emitActionInvoked(9999, "norvale.guidance.reply.0");  // not ours
    desktop.emitNotificationClosed(dismissed, 2);
    desktop.emitNotificationClosed(dismissed, 2);  // already answered
    // The expired banner is still known: the child can still answer it from the list. The bus keeps
    // the fake's signals in order, so once this one is in, every one before it is too.
    desktop.emitActionInvoked(expired, "default");
    ASSERT_TRUE(waitUntil([&] { return !delegate.actions.empty() && delegate.actions.back().first == "default"; }));

    ASSERT_EQ(delegate.actions.size(), 3u);
    EXPECT_EQ(delegate.plainClicks, 1) << "the plain banner's click, which no guidance banner hears";
    EXPECT_EQ(delegate.actions[0].first, "norvale.guidance.reply.1");
    EXPECT_EQ(delegate.actions[0].second, (GuidanceBannerInfo{"reply", {"Ok", "Later"}}));
    EXPECT_EQ(delegate.actions[1].first, "dismiss");
    EXPECT_EQ(delegate.actions[1].second.messageId, "dismiss");
    EXPECT_EQ(delegate.actions[2].second.messageId, "expire");
}

TEST_F(UserNotificationServiceTest, AClickOnAnyOfTheAgentsPlainBannersIsHeardAndNoOneElses) {
    FakeDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    UserNotificationService service(desktop.connect("session"), &tray);
    service.setGuidanceDelegate(&delegate);
    prepare(service);
    std::vector<std::uint32_t> ours;
    for (std::size_t i = 0; i <= UserNotificationService::rememberedPlainBanners; ++i) {
        ASSERT_EQ(post(service, "notice " + std::to_string(i)), BannerOutcome::posted());
        ours.push_back(lastNotificationId(desktop));
    }
    ASSERT_EQ(postGuidance(service, guidance("g")), BannerOutcome::posted());
    auto guidanceBanner = lastNotificationId(desktop);

    struct Case {
        const char* name;
        std::uint32_t id;
        const char* action;
        int clicks;  // heard as a plain click
    };
    const Case cases[] = {
        {"the newest", ours.back(), "default", 1},
        {"clicked again from the list", ours.back(), "default", 1},
        {"the oldest still remembered", ours[1], "default", 1},
        {"one too old to remember", ours[0], "default", 0},
        {"another action of ours", ours.back(), "norvale.guidance.reply.0", 0},
        {"another program's banner", ours.back() + 1000, "default", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = delegate.plainClicks;
        desktop.emitActionInvoked(c.id, c.action);
        // The guidance banner's click marks the end: the bus keeps the fake's signals in order.
        desktop.emitActionInvoked(guidanceBanner, "default");
        ASSERT_TRUE(waitUntil([&] { return !delegate.actions.empty(); }));
        delegate.actions.clear();
        ASSERT_EQ(postGuidance(service, guidance("g")), BannerOutcome::posted());
        guidanceBanner = lastNotificationId(desktop);
        EXPECT_EQ(delegate.plainClicks - before, c.clicks);
    }
}

TEST_F(UserNotificationServiceTest, TheTwentyFirstMessageDropsTheOldest) {
    FakeDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.failure();
    UserNotificationService service(desktop.connect("session"), &tray);
    service.setGuidanceDelegate(&delegate);
    prepare(service);
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 21; ++i) {
        ASSERT_EQ(postGuidance(service, guidance("m" + std::to_string(i))), BannerOutcome::posted());
        ids.push_back(lastNotificationId(desktop));
    }
    desktop.emitActionInvoked(ids[0], "norvale.guidance.reply.0");
    desktop.emitActionInvoked(ids[1], "norvale.guidance.reply.0");
    desktop.emitActionInvoked(ids[20], "norvale.guidance.reply.1");
    ASSERT_TRUE(waitUntil([&] { return !delegate.actions.empty() && delegate.actions.back().second.messageId == "m20"; }));
    ASSERT_EQ(delegate.actions.size(), 2u);
    EXPECT_EQ(delegate.actions[0].second.messageId, "m1");
    EXPECT_EQ(delegate.actions[1].second.messageId, "m20");

    // The forgotten message is a new banner when it comes again.
    ASSERT_EQ(postGuidance(service, guidance("m0")), BannerOutcome::posted());
    EXPECT_EQ(desktop.calls("Notify").back()["arguments"][1], 0);
}

TEST_F(UserNotificationServiceTest, AFailingOrHungServiceGivesAddFailed) {
    struct Case {
        const char* mode;
        std::optional<std::string> failure;  // none: any text
    };
    for (const Case& c : {Case{"error", "Notifications are off."}, Case{"hang", std::nullopt}}) {
        SCOPED_TRACE(c.mode);
        FakeDesktop desktop;
        ASSERT_TRUE(desktop.ready()) << desktop.failure();
        UserNotificationService service(desktop.connect("session"), &tray, std::chrono::milliseconds(300));
        prepare(service);
        desktop.setMode("notify", c.mode);
        const auto plain = post(service);
        const auto forGuidance = postGuidance(service, guidance("g"));
        ASSERT_EQ(plain.kind(), BannerOutcome::Kind::addFailed);
        ASSERT_EQ(forGuidance.kind(), BannerOutcome::Kind::addFailed);
        EXPECT_FALSE(plain.failure().empty());
        if (c.failure) {
            EXPECT_EQ(plain.failure(), *c.failure);
        }
        const auto messages = log.messages("notifications");
        EXPECT_NE(std::find(messages.begin(), messages.end(), "add(notification) failed: " + plain.failure()),
                  messages.end());
        EXPECT_NE(std::find(messages.begin(), messages.end(), "add(guidance) failed: " + forGuidance.failure()),
                  messages.end());
    }
}

}  // namespace
}  // namespace norvale::agent
