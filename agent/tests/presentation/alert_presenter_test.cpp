#include "presentation/alert_presenter.hpp"

#include <gtest/gtest.h>

#include "presentation_fakes.hpp"

namespace norvale::agent {
namespace {

using nlohmann::json;
using testing::FakeBanners;
using testing::RecordingPopups;
using testing::TransactionLogInFolder;

CompanionAlert timeWarning(std::int64_t remaining) {
    contracts::CompanionNotification n;
    n.kind = "warning";
    n.appName = "Minecraft";
    n.trackingKey = "app:minecraft";
    n.remainingSeconds = remaining;
    return CompanionAlert::make(n);
}

CompanionAlert blocked() {
    contracts::CompanionNotification n;
    n.kind = "blocked";
    n.appName = "Minecraft";
    n.trackingKey = "app:minecraft";
    return CompanionAlert::make(n);
}

CompanionAlert deviceLock(bool now, std::int64_t remaining) {
    contracts::CompanionDeviceLockCommand c;
    c.commandId = "cmd-9";
    c.trackingKey = "device";
    c.displayName = "This computer";
    c.remainingSeconds = remaining;
    c.shouldLockNow = now;
    return CompanionAlert::make(c);
}

// Runs one presentation to its end and returns what it delivered.
AlertDelivery presentToEnd(AlertPresenter& presenter, FakeBanners& banners, const CompanionAlert& alert) {
    std::optional<AlertDelivery> delivered;
    presenter.present(alert, [&](AlertDelivery d) { delivered = std::move(d); });
    EXPECT_FALSE(delivered) << "decided before the banner's post ended";
    banners.finishPosts();
    EXPECT_TRUE(delivered);
    return delivered.value_or(AlertDelivery{});
}

struct DeliveryCase {
    std::string name;
    CompanionAlert alert;
    BannerOutcome banner;
    std::string style;
    PopupOutcome popupAnswer;
    // expected
    bool popupAsked;
    bool isError;
    PopupOutcome popupOutcome;
    bool overlay;
    std::string surface;
};

TEST(AlertPresenter, DeliveryDecision) {
    const auto posted = BannerOutcome::posted();
    const auto refused = BannerOutcome::notAuthorized();
    const std::vector<DeliveryCase> cases = {
        {"warning seen as banner", timeWarning(90), posted, "banner", PopupOutcome::shown,
         false, false, PopupOutcome::notNeeded, false, "banner"},
        {"posted with style alert is seen", blocked(), posted, "alert", PopupOutcome::shown,
         false, true, PopupOutcome::notNeeded, false, "banner"},
        {"posted with style none still pops up, amber", timeWarning(90), posted, "none", PopupOutcome::shown,
         true, false, PopupOutcome::shown, false, "popup"},
        {"ordinary warning is amber too", timeWarning(600), refused, "unknown", PopupOutcome::shown,
         true, false, PopupOutcome::shown, false, "popup"},
        {"refused banner, red popup", blocked(), refused, "banner", PopupOutcome::shown,
         true, true, PopupOutcome::shown, false, "popup"},
        {"failed banner, no screen", blocked(), BannerOutcome::addFailed("bus timed out"), "banner",
         PopupOutcome::noScreen, true, true, PopupOutcome::noScreen, false, "none"},
        {"no bundle, popup not visible", blocked(), BannerOutcome::noAppBundle(), "unknown",
         PopupOutcome::notVisible, true, true, PopupOutcome::notVisible, false, "none"},
        {"lock now, banner seen", deviceLock(true, 0), posted, "banner", PopupOutcome::shown,
         false, true, PopupOutcome::notNeeded, true, "banner_and_lock_overlay"},
        {"lock now, style none", deviceLock(true, 0), posted, "none", PopupOutcome::shown,
         false, true, PopupOutcome::notNeeded, true, "lock_overlay"},
        {"lock now, banner refused", deviceLock(true, 0), refused, "banner", PopupOutcome::shown,
         false, true, PopupOutcome::notNeeded, true, "lock_overlay"},
        {"lock warning far ahead is red", deviceLock(false, 600), refused, "banner", PopupOutcome::shown,
         true, true, PopupOutcome::shown, false, "popup"},
        {"lock warning in the last two minutes is amber", deviceLock(false, 90), refused, "banner",
         PopupOutcome::shown, true, false, PopupOutcome::shown, false, "popup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransactionLogInFolder log;
        FakeBanners banners;
        RecordingPopups popups;
        banners.outcome = c.banner;
        banners.styleName = c.style;
        popups.outcome = c.popupAnswer;
        AlertPresenter presenter(banners, popups, log.log());

        const auto delivery = presentToEnd(presenter, banners, c.alert);

        ASSERT_EQ(banners.posts.size(), 1u);
        EXPECT_EQ(banners.posts[0].title, c.alert.title);
        EXPECT_EQ(banners.posts[0].body, c.alert.message);
        EXPECT_EQ(banners.posts[0].isUrgent, c.alert.isUrgent);
        ASSERT_EQ(popups.shown.size(), c.popupAsked ? 1u : 0u);
        if (c.popupAsked) {
            EXPECT_EQ(popups.shown[0].title, c.alert.title);
            EXPECT_EQ(popups.shown[0].message, c.alert.message);
            EXPECT_EQ(popups.shown[0].isError, c.isError);
            EXPECT_EQ(popups.shown[0].duration, 30);
        }
        EXPECT_EQ(delivery, (AlertDelivery{c.banner, c.popupOutcome, c.overlay, c.surface}));

        const auto lines = log.events("alert_shown");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["kind"], "ui");
        const auto& p = lines[0]["payload"];
        EXPECT_EQ(p["surface"], c.surface);
        EXPECT_EQ(p["popup_outcome"], popupOutcomeText(c.popupOutcome));
        EXPECT_EQ(p["popup_is_error"], c.isError);
        EXPECT_EQ(p["fallback_surface"], c.popupOutcome == PopupOutcome::shown ? "popup" : "none");
        EXPECT_EQ(p["lock_overlay_requested"], c.overlay);
        EXPECT_EQ(p["banner_outcome"], c.banner.logText());
        EXPECT_EQ(p["banner_posted"], c.banner.kind() == BannerOutcome::Kind::posted);
        EXPECT_EQ(p["banner_error"],
                  c.banner.kind() == BannerOutcome::Kind::addFailed ? json(c.banner.failure()) : json(nullptr));
        EXPECT_EQ(p["notification_alert_style"], c.style);
    }
}

TEST(AlertPresenter, AlertShownPayloadReadsBackWhole) {
    TransactionLogInFolder log;
    FakeBanners banners;
    RecordingPopups popups;
    banners.authorizationValue = NotificationAuthorization::provisional;
    banners.styleName = "none";
    AlertPresenter presenter(banners, popups, log.log());

    presentToEnd(presenter, banners, blocked());
    presentToEnd(presenter, banners, deviceLock(false, 300));

    const auto lines = log.events("alert_shown");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["payload"], json({
                                       {"alert_kind", "blocked"},
                                       {"title", "Minecraft blocked"},
                                       {"message", blocked().message},
                                       {"is_last_chance_warning", false},
                                       {"is_urgent", true},
                                       {"tracking_key", "app:minecraft"},
                                       {"remaining_seconds", nullptr},
                                       {"command_id", nullptr},
                                       {"notification_authorization", "provisional"},
                                       {"notification_alert_style", "none"},
                                       {"banner_outcome", "posted"},
                                       {"banner_posted", true},
                                       {"banner_error", nullptr},
                                       {"popup_outcome", "shown"},
                                       {"popup_is_error", true},
                                       {"fallback_surface", "popup"},
                                       {"lock_overlay_requested", false},
                                       {"surface", "popup"},
                                   }));
    const auto& lock = lines[1]["payload"];
    EXPECT_EQ(lock["alert_kind"], "device_lock");
    EXPECT_EQ(lock["remaining_seconds"], 300);
    EXPECT_EQ(lock["command_id"], "cmd-9");
    EXPECT_EQ(lock["tracking_key"], "device");
}

TEST(AlertPresenter, APresenterGoneBeforeTheBannerEndsDecidesNothing) {
    TransactionLogInFolder log;
    FakeBanners banners;
    RecordingPopups popups;
    bool called = false;
    {
        AlertPresenter presenter(banners, popups, log.log());
        presenter.present(blocked(), [&](AlertDelivery) { called = true; });
    }
    banners.finishPosts();
    EXPECT_FALSE(called);
    EXPECT_TRUE(popups.shown.empty());
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace norvale::agent
