#include "model/app_model.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "model/model_fakes.hpp"
#include "norvale/contracts/companion_socket.hpp"
#include "norvale/platform/wake_notification.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionNotification;
using contracts::CompanionPipeResponse;
using contracts::CompanionQuotaStatus;
using nlohmann::json;
using testing::FakeDaemon;
using testing::ModelRig;
using testing::spinUntil;

CompanionPipeResponse answerWithQuota(std::string name) {
    CompanionPipeResponse response;
    CompanionQuotaStatus status;
    status.trackingKey = "app:" + name;
    status.displayName = name;
    status.dailyLimitSeconds = 3600;
    response.statuses = {status};
    return response;
}

CompanionNotification blockedNotice(std::string app) {
    CompanionNotification notice;
    notice.kind = "blocked";
    notice.appName = std::move(app);
    notice.createdAtUtc = testing::kRigStart;
    return notice;
}

void postWake(const std::filesystem::path& folder) {
    platform::FileWakeNotificationPoster poster(folder, std::string(contracts::CompanionSocket::wakeNotificationName));
    ASSERT_TRUE(poster.post().has_value());
}

TEST(AppModelPoll, StartsOnceWithOneRecordOnePollAndTheDesktopWatchers) {
    ModelRig rig({"/usr/bin/norvale-vantor-em", "--allow-exit"});
    rig.daemon.answerPolls(CompanionPipeResponse{});
    AppModel& model = rig.model();
    model.start();
    model.start();
    ASSERT_TRUE(spinUntil([&] { return rig.timer.waiting() == 1; }));

    EXPECT_EQ(rig.daemon.count("poll"), 1u);
    EXPECT_EQ(rig.notifications.prepared, 1);
    EXPECT_EQ(rig.edges.watched, 1);
    EXPECT_TRUE(model.wakeRegistered());
    const json started = rig.log.only("em_started");
    EXPECT_EQ(started.at("kind"), "em");
    EXPECT_EQ(started.at("payload"), (json{{"log_directories", rig.log.log().directories()},
                                           {"socket_path", rig.socketPath},
                                           {"allow_exit", true}}));
}

TEST(AppModelPoll, StartRecordSaysWhenExitIsNotAllowed) {
    ModelRig rig({"/usr/bin/norvale-vantor-em", "--socket", "/tmp/x.sock"});
    rig.model().start();
    EXPECT_EQ(rig.log.only("em_started").at("payload").at("allow_exit"), false);
}

TEST(AppModelPoll, PollCarriesTheFrontmostProcessAndIdleTime) {
    struct Case {
        std::optional<std::int64_t> pid;
        std::optional<double> idle;
    };
    for (const Case& c : std::vector<Case>{{4242, 12.5}, {std::nullopt, std::nullopt}, {7, 0.0}}) {
        ModelRig rig;
        rig.frontmost->pid = c.pid;
        rig.activity->idle = c.idle;
        rig.daemon.answerPolls(CompanionPipeResponse{});
        ASSERT_TRUE(rig.refresh());
        const auto polls = rig.daemon.requests("poll");
        ASSERT_EQ(polls.size(), 1u);
        EXPECT_EQ(polls[0].foregroundProcessId, c.pid);
        EXPECT_EQ(polls[0].idleSeconds, c.idle);
        EXPECT_EQ(polls[0].trackingKey, "");
        EXPECT_EQ(polls[0].action, "");
    }
}

TEST(AppModelPoll, NextPollFollowsFiveSecondsAfterThePreviousOneEnded) {
    ModelRig rig;
    AppModel& model = rig.model();
    model.start();
    ASSERT_TRUE(rig.waitForHeld(1));
    // While the first poll waits for its answer, no next poll is due.
    EXPECT_EQ(rig.timer.waiting(), 0u);

    rig.daemon.release(FakeDaemon::ok(answerWithQuota("Game")));
    ASSERT_TRUE(spinUntil([&] { return rig.timer.waiting() == 1; }));
    EXPECT_EQ(rig.timer.scheduled.back().delay, std::chrono::milliseconds(5000));
    EXPECT_EQ(model.quotas().size(), 1u);
    EXPECT_EQ(rig.daemon.count("poll"), 1u);

    rig.timer.fireNext();
    ASSERT_TRUE(rig.waitForHeld(1));
    EXPECT_EQ(rig.daemon.count("poll"), 2u);
    // A failed poll still leads to the next one, at the same pace.
    rig.daemon.release(FakeDaemon::connectFailed(rig.socketPath));
    ASSERT_TRUE(spinUntil([&] { return rig.timer.waiting() == 1; }));
    EXPECT_EQ(rig.timer.scheduled.back().delay, std::chrono::milliseconds(5000));
}

TEST(AppModelPoll, FailedPollSetsUnavailableAndTheErrorOnly) {
    ModelRig rig;
    CompanionPipeResponse good = answerWithQuota("Game");
    good.notifications = {blockedNotice("Chat")};
    good.deviceLockCommand = contracts::CompanionDeviceLockCommand{
        .commandId = "c1", .trackingKey = "screen:device", .displayName = "Screen", .message = "Stop",
        .remainingSeconds = 0, .lockAtUtc = testing::kRigStart, .shouldLockNow = true, .unlockCount = 0};
    rig.daemon.answerPolls(good);
    ASSERT_TRUE(rig.refresh());
    AppModel& model = rig.model();
    const auto quotas = model.quotas();
    const auto overlay = model.lockOverlay();
    const auto recent = model.recentNotifications();
    ASSERT_TRUE(overlay.isVisible);

    rig.daemon.setScript([&](const contracts::CompanionPipeRequest&) -> std::optional<FakeDaemon::Reply> {
        return FakeDaemon::connectFailed(rig.socketPath);
    });
    ASSERT_TRUE(rig.refresh());
    EXPECT_EQ(model.serviceStatus(), "Unavailable");
    EXPECT_EQ(model.lastError().toStdString(), "Could not connect to companion socket at " + rig.socketPath + ".");
    EXPECT_EQ(model.quotas(), quotas);
    EXPECT_EQ(model.lockOverlay(), overlay);
    EXPECT_EQ(model.recentNotifications(), recent);
    EXPECT_TRUE(model.deviceLockCard().has_value());
}

TEST(AppModelPoll, OverlappingPollsAreEachAppliedAndTheLastAppliedWins) {
    ModelRig rig;
    AppModel& model = rig.model();
    int ended = 0;
    model.refreshOnce([&] { ++ended; });
    model.refreshOnce([&] { ++ended; });
    ASSERT_TRUE(rig.waitForHeld(2));

    CompanionPipeResponse early = answerWithQuota("Early");
    early.notifications = {blockedNotice("One")};
    CompanionPipeResponse late = answerWithQuota("Late");
    late.notifications = {blockedNotice("Two")};
    // The second poll's answer comes first.
    rig.daemon.release(FakeDaemon::ok(late), 1);
    ASSERT_TRUE(spinUntil([&] { return ended == 1; }));
    EXPECT_EQ(model.quotas()[0].displayName, "Late");
    rig.daemon.release(FakeDaemon::ok(early), 0);
    ASSERT_TRUE(spinUntil([&] { return ended == 2; }));

    EXPECT_EQ(model.quotas()[0].displayName, "Early");
    EXPECT_EQ(model.recentNotifications().size(), 2);
}

TEST(AppModelPoll, WakePollsAtOnce) {
    ModelRig rig;
    rig.daemon.answerPolls(CompanionPipeResponse{});
    AppModel& model = rig.model();
    model.start();
    ASSERT_TRUE(spinUntil([&] { return rig.timer.waiting() == 1; }));
    ASSERT_EQ(rig.daemon.count("poll"), 1u);

    postWake(rig.socketFolder);
    ASSERT_TRUE(spinUntil([&] { return rig.daemon.count("poll") == 2; }));
    // The timer was never fired: the wake alone made the poll, and it started no second loop.
    ASSERT_TRUE(spinUntil([&] { return rig.daemon.held() == 0; }));
    EXPECT_EQ(rig.timer.waiting(), 1u);

    postWake(rig.socketFolder);
    ASSERT_TRUE(spinUntil([&] { return rig.daemon.count("poll") == 3; }));
}

TEST(AppModelPoll, WakeIsHeardOnceTheDaemonHasMadeItsFolder) {
    ModelRig rig({}, /*makeSocketFolder=*/false);
    rig.daemon.answerPolls(CompanionPipeResponse{});
    AppModel& model = rig.model();
    model.start();
    ASSERT_TRUE(spinUntil([&] { return rig.timer.waiting() == 1; }));
    EXPECT_FALSE(model.wakeRegistered());

    std::filesystem::create_directory(rig.socketFolder);
    rig.timer.fireNext();
    ASSERT_TRUE(spinUntil([&] { return rig.timer.waiting() == 1; }));
    EXPECT_TRUE(model.wakeRegistered());

    postWake(rig.socketFolder);
    ASSERT_TRUE(spinUntil([&] { return rig.daemon.count("poll") == 3; }));
}

TEST(AppModelPoll, YesterdaysRequestStatusIsClearedBeforeThePollGoesOut) {
    ModelRig rig;
    AppModel& model = rig.model();
    model.requestStatusLine().showFeedback(MoreTimeFeedback{"Requested", true, "r-1"}, rig.clock.now());
    rig.daemon.answerPolls(CompanionPipeResponse{});
    rig.clock.advance(std::chrono::hours(1));
    ASSERT_TRUE(rig.refresh());  // same day: kept
    EXPECT_TRUE(model.requestStatus().has_value());

    rig.daemon.setScript({});
    rig.clock.advance(std::chrono::hours(24));
    model.refreshOnce();
    ASSERT_TRUE(rig.waitForHeld(1));
    EXPECT_FALSE(model.requestStatus().has_value());
    EXPECT_EQ(rig.log.only("request_status_cleared").at("payload"),
              (json{{"reason", "day_rollover"}, {"request_id", "r-1"}}));
}

TEST(AppModelPoll, PermissionHintOnlyWhenBannersCouldBeTurnedOn) {
    struct Case {
        bool appBundle;
        NotificationAuthorization authorization;
        const char* message;
    };
    const std::vector<Case> cases = {
        {true, NotificationAuthorization::denied,
         "Turn on notifications so you get a heads-up before your time runs out!"},
        {false, NotificationAuthorization::denied, ""},
        {true, NotificationAuthorization::authorized, ""},
        {true, NotificationAuthorization::unknown, ""},
    };
    for (const Case& c : cases) {
        ModelRig rig;
        rig.notifications.appBundle = c.appBundle;
        rig.notifications.authorizationValue = c.authorization;
        rig.daemon.answerPolls(CompanionPipeResponse{});
        ASSERT_TRUE(rig.refresh());
        EXPECT_EQ(rig.model().notificationAuthorizationMessage(), c.message);
        EXPECT_EQ(rig.notifications.refreshed, 1);
    }
}

TEST(AppModelPoll, NoSessionBusMeansNoPermissionHint) {
    testing::qtApplication();
    // A connection that never reached a bus: the agent runs outside any desktop session, where the
    // banner service reports banners as denied.
    UserNotificationService service(QDBusConnection(QStringLiteral("norvale-test-no-session-bus")), nullptr);
    UserNotificationServiceAdapter adapter(service);
    ModelRig rig;
    rig.realNotifications = &adapter;
    rig.daemon.answerPolls(CompanionPipeResponse{});
    ASSERT_TRUE(rig.refresh());
    EXPECT_EQ(service.authorization(), NotificationAuthorization::denied);
    EXPECT_EQ(rig.model().notificationAuthorizationMessage(), "");
}

TEST(AppModelPoll, LockEdgeAnswerIsAppliedLikeAPoll) {
    ModelRig rig;
    rig.daemon.setScript([](const contracts::CompanionPipeRequest& request) -> std::optional<FakeDaemon::Reply> {
        if (request.command == "session_lock_edge") return FakeDaemon::ok(answerWithQuota("Edge"));
        return std::nullopt;
    });
    AppModel& model = rig.model();
    model.start();
    ASSERT_TRUE(rig.edges.onEdge);
    rig.edges.onEdge("locked");
    ASSERT_TRUE(spinUntil([&] { return !model.quotas().empty(); }));
    EXPECT_EQ(model.quotas()[0].displayName, "Edge");
    const auto edges = rig.daemon.requests("session_lock_edge");
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].sessionLockEdge->edge, "locked");
}

}  // namespace
}  // namespace norvale::agent
