#include "presentation/device_lock_controller.hpp"

#include <QLocale>
#include <gtest/gtest.h>

#include "norvale/platform/testing/scoped_time_zone.hpp"
#include "presentation_fakes.hpp"

namespace norvale::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::testing::FakeWallClock;
using testing::FakeBanners;
using testing::RecordingPopups;
using testing::TransactionLogInFolder;

// 2026-06-01T15:04:05Z
const contracts::Timestamp noon = contracts::Timestamp(std::chrono::seconds(1'780'326'245));

class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale) : previous_(QLocale()) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(previous_); }

private:
    QLocale previous_;
};

contracts::CompanionDeviceLockCommand command(std::string id, bool now, contracts::Timestamp lockAt,
                                              std::int64_t unlockCount = 0) {
    contracts::CompanionDeviceLockCommand c;
    c.commandId = std::move(id);
    c.trackingKey = "device";
    c.displayName = "This computer";
    c.message = "";
    c.remainingSeconds = 300;
    c.lockAtUtc = lockAt;
    c.shouldLockNow = now;
    c.unlockCount = unlockCount;
    return c;
}

class DeviceLockControllerTest : public ::testing::Test {
protected:
    DeviceLockControllerTest()
        : clock(noon), presenter(banners, popups, log.log()),
          controller(log.log(), [this] { return lockResults.at(lockCalls++); }, clock) {}

    // One poll's handling to its end (the banner's post ended as soon as it is asked for).
    std::string poll(const std::optional<contracts::CompanionDeviceLockCommand>& c) {
        std::optional<std::string> status;
        controller.apply(c, presenter, [&](std::string s) { status = std::move(s); });
        if (!status) banners.finishPosts();
        EXPECT_TRUE(status);
        return status.value_or("");
    }

    std::size_t count(const std::string& event) const { return log.events(event).size(); }

    platform::testing::ScopedTimeZone zone{"UTC"};
    ScopedLocale locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    TransactionLogInFolder log;
    FakeWallClock clock;
    FakeBanners banners;
    RecordingPopups popups;
    AlertPresenter presenter;
    std::vector<bool> lockResults{true, true, true, true};
    std::size_t lockCalls = 0;
    DeviceLockController controller;
};

TEST_F(DeviceLockControllerTest, TheSameWarningInTwoPollsIsAlertedAndWitnessedOnce) {
    const auto warning = command("cmd-1", false, noon + 300s);
    EXPECT_EQ(poll(warning), "This computer: locks in 5m 00s.");
    clock.advance(10s);
    EXPECT_EQ(poll(warning), "This computer: locks in 4m 50s.");

    EXPECT_EQ(banners.posts.size(), 1u);
    EXPECT_EQ(count("alert_shown"), 1u);
    EXPECT_EQ(count("grace_dialog_shown"), 1u);
    EXPECT_EQ(lockCalls, 0u);
    const auto announced = log.events("mr_device_lock_command");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["kind"], "mr_alert");
    EXPECT_EQ(announced[0]["payload"], json({{"command_id", "cmd-1"},
                                             {"should_lock_now", false},
                                             {"remaining_seconds", 300},
                                             {"lock_at_utc", "2026-06-01T15:09:05.000Z"},
                                             {"unlock_count", 0},
                                             {"tracking_key", "device"},
                                             {"display_name", "This computer"},
                                             {"message", ""}}));
    // The command is announced before its alert.
    EXPECT_EQ(log.eventNames(), (std::vector<std::string>{"mr_device_lock_command", "alert_shown", "grace_dialog_shown"}));
}

TEST_F(DeviceLockControllerTest, ASwitchToLockNowUnderTheSameIdLocksOnceWithoutASecondAlert) {
    EXPECT_EQ(poll(command("cmd-1", false, noon + 60s)), "This computer: locks in 1m 00s.");
    clock.advance(60s);
    EXPECT_EQ(poll(command("cmd-1", true, noon + 60s)), "Device locked at 3:05:05 PM.");
    EXPECT_EQ(poll(command("cmd-1", true, noon + 60s)), "Device lock already requested for this command.");

    EXPECT_EQ(lockCalls, 1u);
    EXPECT_EQ(banners.posts.size(), 1u);
    EXPECT_EQ(count("mr_device_lock_command"), 1u);
    const auto executed = log.events("device_lock_executed");
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0]["kind"], "em");
    EXPECT_EQ(executed[0]["payload"], json({{"command_id", "cmd-1"}}));
    EXPECT_EQ(controller.lastExecutedLockCommandId(), "cmd-1");
}

TEST_F(DeviceLockControllerTest, AFailedLockIsTriedAgainAtEveryPollUntilItSucceeds) {
    lockResults = {false, false, true};
    const auto due = command("cmd-2", true, noon);
    EXPECT_EQ(poll(due), "Device lock failed.");
    EXPECT_EQ(poll(due), "Device lock failed.");
    EXPECT_EQ(controller.lastExecutedLockCommandId(), "");
    EXPECT_EQ(poll(due), "Device locked at 3:04:05 PM.");
    EXPECT_EQ(poll(due), "Device lock already requested for this command.");

    EXPECT_EQ(lockCalls, 3u);
    const auto failed = log.events("device_lock_failed");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0]["kind"], "em");
    EXPECT_EQ(failed[0]["payload"],
              json({{"command_id", "cmd-2"}, {"message", "SessionLockService could not lock the session"}}));
    EXPECT_EQ(count("device_lock_executed"), 1u);
    // A lock that is due now is alerted once, asks for the overlay and has no grace witness.
    EXPECT_EQ(count("alert_shown"), 1u);
    EXPECT_EQ(log.events("alert_shown")[0]["payload"]["lock_overlay_requested"], true);
    EXPECT_TRUE(popups.shown.empty());
    EXPECT_EQ(count("grace_dialog_shown") + count("grace_dialog_not_shown"), 0u);
}

TEST_F(DeviceLockControllerTest, NoCommandClearsAndTheSameIdLaterIsAlertedAndLockedAgain) {
    EXPECT_EQ(poll(std::nullopt), "No active device lock command.");
    EXPECT_EQ(count("mr_device_lock_cleared"), 0u);

    const auto due = command("cmd-3", true, noon);
    poll(due);
    EXPECT_EQ(poll(std::nullopt), "No active device lock command.");
    const auto cleared = log.events("mr_device_lock_cleared");
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0]["kind"], "mr_alert");
    EXPECT_EQ(cleared[0]["payload"], json({{"command_id", "cmd-3"}}));
    EXPECT_EQ(controller.lastNotifiedCommandId(), "");
    EXPECT_EQ(controller.lastExecutedLockCommandId(), "");

    EXPECT_EQ(poll(due), "Device locked at 3:04:05 PM.");
    EXPECT_EQ(count("mr_device_lock_command"), 2u);
    EXPECT_EQ(count("alert_shown"), 2u);
    EXPECT_EQ(lockCalls, 2u);
}

TEST_F(DeviceLockControllerTest, StatusTextOfAWarning) {
    const std::vector<std::tuple<std::string, contracts::Timestamp, std::int64_t, std::string>> cases = {
        {"past lock time", noon - 30s, 0, "This computer: locks in 0s."},
        {"part of a second rounds up", noon + 89s + 500ms, 0, "This computer: locks in 1m 30s."},
        {"after an unlock", noon + 45s, 2, "This computer: locks in 45s. Unlock #2."},
    };
    int id = 0;
    for (const auto& [name, lockAt, unlocks, status] : cases) {
        EXPECT_EQ(poll(command("w" + std::to_string(++id), false, lockAt, unlocks)), status) << name;
    }
}

struct WitnessCase {
    std::string name;
    BannerOutcome banner;
    std::string style;
    PopupOutcome popup;
    std::string event;
    json extra;
};

TEST_F(DeviceLockControllerTest, TheGraceWitnessTellsWhetherTheWarningReachedTheChild) {
    const std::vector<WitnessCase> cases = {
        {"banner seen", BannerOutcome::posted(), "banner", PopupOutcome::shown, "grace_dialog_shown",
         {{"surface", "banner"}}},
        {"popup instead", BannerOutcome::notAuthorized(), "banner", PopupOutcome::shown, "grace_dialog_shown",
         {{"surface", "popup"}}},
        {"nothing reached it", BannerOutcome::notAuthorized(), "banner", PopupOutcome::noScreen,
         "grace_dialog_not_shown", {{"reason", "not_authorized"}, {"popup_outcome", "no_screen"}}},
        {"banner failed, popup hidden", BannerOutcome::addFailed("no bus"), "banner", PopupOutcome::notVisible,
         "grace_dialog_not_shown", {{"reason", "add_failed"}, {"popup_outcome", "not_visible"}}},
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        banners.outcome = c.banner;
        banners.styleName = c.style;
        popups.outcome = c.popup;
        const auto before = log.events(c.event).size();
        const auto warning = command("g" + std::to_string(++id), false, noon + 90s + 500ms, 1);
        poll(warning);
        const auto lines = log.events(c.event);
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back()["kind"], "ui");
        json expected = {{"command_id", warning.commandId},
                         {"lock_at_utc", "2026-06-01T15:05:35.500Z"},
                         {"remaining_seconds", 91},  // from the clock, not the command's 300
                         {"unlock_count", 1}};
        expected.update(c.extra);
        EXPECT_EQ(lines.back()["payload"], expected);
    }
}

TEST_F(DeviceLockControllerTest, AControllerGoneDuringThePresentationDoesNothingMore) {
    bool called = false;
    {
        DeviceLockController shortLived(log.log(), [this] { return lockResults.at(lockCalls++); }, clock);
        shortLived.apply(command("cmd-4", true, noon), presenter, [&](std::string) { called = true; });
    }
    banners.finishPosts();
    EXPECT_FALSE(called);
    EXPECT_EQ(lockCalls, 0u);
    EXPECT_EQ(count("alert_shown"), 1u);
}

class ScriptedLocking final : public SessionLocking {
public:
    bool result = false;
    int calls = 0;
    bool lockWorkStation() override {
        ++calls;
        return result;
    }
};

TEST_F(DeviceLockControllerTest, LocksThroughASessionLockingService) {
    ScriptedLocking locking;
    DeviceLockController throughService(log.log(), locking, clock);
    const auto due = command("cmd-5", true, noon);
    for (const bool result : {false, true}) {
        locking.result = result;
        std::optional<std::string> status;
        throughService.apply(due, presenter, [&](std::string s) { status = std::move(s); });
        banners.finishPosts();
        EXPECT_EQ(status, result ? "Device locked at 3:04:05 PM." : "Device lock failed.");
    }
    EXPECT_EQ(locking.calls, 2);
}

TEST(MediumTimeText, FollowsTheLocaleWithSecondsAndNoZone) {
    platform::testing::ScopedTimeZone zone("UTC");
    const std::vector<std::pair<QLocale, std::string>> cases = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "3:04:05 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "15:04:05"},
        {QLocale::c(), "15:04:05"},
    };
    for (const auto& [locale, text] : cases) {
        ScopedLocale scoped(locale);
        EXPECT_EQ(mediumTimeText(noon), text) << locale.name().toStdString();
    }
}

}  // namespace
}  // namespace norvale::agent
