#include "model/app_model.hpp"

#include <QVariant>

#include <gtest/gtest.h>

#include "core/display_texts.hpp"
#include "model/model_fakes.hpp"
#include "presentation/companion_alert.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionControlResult;
using contracts::CompanionDeviceLockCommand;
using contracts::CompanionGuidanceMessage;
using contracts::CompanionNotification;
using contracts::CompanionPathPermissionRequest;
using contracts::CompanionPipeResponse;
using contracts::CompanionQuotaStatus;
using contracts::CompanionWatchedApp;
using nlohmann::json;
using testing::ModelRig;

CompanionQuotaStatus quota(std::string key, std::string name, std::int64_t remaining = 600) {
    CompanionQuotaStatus status;
    status.trackingKey = std::move(key);
    status.displayName = std::move(name);
    status.state = "active";
    status.remainingSeconds = remaining;
    status.dailyLimitSeconds = 3600;
    return status;
}

CompanionWatchedApp watched(std::string key, std::string name) {
    CompanionWatchedApp app;
    app.trackingKey = std::move(key);
    app.displayName = std::move(name);
    app.state = "active";
    app.activeProcessCount = 1;
    app.activeProcessIds = {4242};
    return app;
}

CompanionPathPermissionRequest blocked(std::string key, std::string path, std::int64_t blockedAt) {
    CompanionPathPermissionRequest request;
    request.trackingKey = std::move(key);
    request.displayName = "Tool";
    request.executablePath = std::move(path);
    request.lastBlockedAtUtc = testing::kRigStart + std::chrono::seconds(blockedAt);
    request.state = "blocked";
    return request;
}

CompanionNotification appliedNotice(std::string kind, std::string appName) {
    CompanionNotification notification;
    notification.userSid = "1001";
    notification.kind = std::move(kind);
    notification.appName = std::move(appName);
    notification.trackingKey = "app:" + notification.appName;
    notification.createdAtUtc = testing::kRigStart;
    return notification;
}

CompanionDeviceLockCommand lockCommand(std::string id, bool now) {
    CompanionDeviceLockCommand command;
    command.commandId = std::move(id);
    command.trackingKey = "screen:device";
    command.displayName = "Screen time";
    command.message = "Time for a break.";
    command.remainingSeconds = now ? 0 : 90;
    command.lockAtUtc = testing::kRigStart + std::chrono::seconds(now ? 0 : 90);
    command.shouldLockNow = now;
    command.unlockCount = 1;
    return command;
}

CompanionGuidanceMessage guidanceMessage(std::string id) {
    CompanionGuidanceMessage message;
    message.messageId = std::move(id);
    message.title = "From your parent";
    message.body = "Dinner in ten minutes.";
    message.suggestedActions = {"OK"};
    message.createdAtUtc = testing::kRigStart;
    return message;
}

CompanionControlResult controlResult(std::string action) {
    CompanionControlResult result;
    result.trackingKey = "app:Game";
    result.displayName = "Game";
    result.action = std::move(action);
    result.succeeded = true;
    result.message = "done";
    return result;
}

// An answer that sets something in every part of the model.
CompanionPipeResponse fullAnswer() {
    CompanionPipeResponse response;
    response.serviceStatus = "Running";
    response.statuses = {quota("app:zoo", "Zoo"), quota("app:art", "art")};
    response.watchedApps = {watched("app:game", "Game")};
    response.pathPermissionRequests = {blocked("path:a", "/home/c/a", 10), blocked("path:b", "/home/c/b", 20)};
    response.deviceLockCommand = lockCommand("c1", false);
    response.guidanceMessages = {guidanceMessage("g1")};
    return response;
}

TEST(AppModelApply, StartsWithTheInitialValues) {
    ModelRig rig;
    AppModel& model = rig.model();
    EXPECT_EQ(model.serviceStatus(), "Starting…");
    EXPECT_EQ(model.serviceName(), "Norvale.Vantor.MR");
    EXPECT_EQ(model.lastControlResult(), "No control command sent yet.");
    EXPECT_EQ(model.lastPermissionRequestResult(), "No permission request sent yet.");
    EXPECT_TRUE(model.quotas().empty());
    EXPECT_FALSE(model.deviceLockCard().has_value());
    EXPECT_EQ(model.lockOverlay(), LockOverlayState{});
    EXPECT_FALSE(model.started());
    EXPECT_TRUE(rig.log.lines().empty());
}

TEST(AppModelApply, GoodAnswerSetsStatusListsAndLockCard) {
    ModelRig rig;
    CompanionPipeResponse response = fullAnswer();
    response.serviceName = "Other.Name";
    response.serviceStatus = "Degraded";
    ASSERT_TRUE(rig.apply(response));

    AppModel& model = rig.model();
    EXPECT_EQ(model.serviceStatus(), "Degraded");
    EXPECT_EQ(model.serviceName(), "Other.Name");
    EXPECT_EQ(model.lastError(), "");
    ASSERT_EQ(model.quotas().size(), 2u);
    EXPECT_EQ(model.quotas()[0].displayName, "art");  // ordered by name, ignoring case
    EXPECT_EQ(model.quotas()[1].displayName, "Zoo");
    ASSERT_EQ(model.watchedApps().size(), 1u);
    EXPECT_EQ(model.watchedApps()[0].trackingKey, "app:game");
    ASSERT_EQ(model.pathPermissionRequests().size(), 2u);
    EXPECT_EQ(model.pathPermissionRequests()[0].trackingKey, "path:b");  // newest block first
    EXPECT_EQ(model.deviceLockCard(), DeviceLockCardState::from(*response.deviceLockCommand));
    EXPECT_EQ(model.guidanceMessages(), response.guidanceMessages);
}

// The lock step leaves the card, the overlay and the tracking key as the latest answer says, from
// whatever the answer before had set.
TEST(AppModelApply, LockCardOverlayAndTrackingKeyFollowTheLatestCommand) {
    struct Case {
        const char* name;
        std::optional<CompanionDeviceLockCommand> before;
        std::optional<CompanionDeviceLockCommand> after;
        bool cardShown;
        LockOverlayState overlay;
        std::optional<std::string> trackingKey;
    };
    const std::vector<Case> cases = {
        {"no command clears a lock", lockCommand("c1", true), std::nullopt, false, {}, std::nullopt},
        {"no command clears a warning", lockCommand("c1", false), std::nullopt, false, {}, std::nullopt},
        {"a warning shows the card only", std::nullopt, lockCommand("c2", false), true, {}, "screen:device"},
        {"a warning after a lock lowers the overlay", lockCommand("c1", true), lockCommand("c2", false), true, {},
         "screen:device"},
        {"a due lock raises the overlay", std::nullopt, lockCommand("c3", true), true, {true, "Time for a break."},
         "screen:device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        CompanionPipeResponse first = fullAnswer();
        first.deviceLockCommand = c.before;
        ASSERT_TRUE(rig.apply(first));
        CompanionPipeResponse second = fullAnswer();
        second.deviceLockCommand = c.after;
        ASSERT_TRUE(rig.apply(second));

        AppModel& model = rig.model();
        EXPECT_EQ(model.deviceLockCard().has_value(), c.cardShown);
        if (c.cardShown) {
            EXPECT_EQ(model.deviceLockCard(), DeviceLockCardState::from(*c.after));
        }
        EXPECT_EQ(model.lockOverlay(), c.overlay);
        EXPECT_EQ(model.deviceLockTrackingKey(), c.trackingKey);
    }
}

TEST(AppModelApply, EmptyListsEmptyWhatTheAnswerBeforeSet) {
    ModelRig rig;
    ASSERT_TRUE(rig.apply(fullAnswer()));
    ASSERT_TRUE(rig.apply(CompanionPipeResponse{}));
    AppModel& model = rig.model();
    EXPECT_TRUE(model.quotas().empty());
    EXPECT_TRUE(model.watchedApps().empty());
    EXPECT_TRUE(model.pathPermissionRequests().empty());
    EXPECT_TRUE(model.guidanceMessages().empty());
}

TEST(AppModelApply, AnswerWithAnErrorChangesOnlyStatusAndError) {
    ModelRig rig;
    ASSERT_TRUE(rig.apply(fullAnswer()));
    AppModel& model = rig.model();
    const auto quotas = model.quotas();
    const auto apps = model.watchedApps();
    const auto card = model.deviceLockCard();
    const auto journal = rig.journal;
    const auto lines = rig.log.lines().size();

    CompanionPipeResponse failed;
    failed.error = "Unknown command";
    failed.serviceStatus = "Running";
    failed.deviceLockCommand = lockCommand("c9", true);
    failed.notifications = {appliedNotice("warning", "Game")};
    failed.guidanceMessages = {guidanceMessage("g9")};
    failed.controlResult = controlResult("kill");
    ASSERT_TRUE(rig.apply(failed));

    EXPECT_EQ(model.serviceStatus(), "Error");
    EXPECT_EQ(model.lastError(), "Unknown command");
    EXPECT_EQ(model.quotas(), quotas);
    EXPECT_EQ(model.watchedApps(), apps);
    EXPECT_EQ(model.deviceLockCard(), card);
    EXPECT_EQ(model.lockOverlay(), LockOverlayState{});
    EXPECT_EQ(model.lastControlResult(), "No control command sent yet.");
    EXPECT_TRUE(model.recentNotifications().isEmpty());
    EXPECT_EQ(rig.journal, journal);  // no banner, no lock
    EXPECT_EQ(rig.log.lines().size(), lines);

    // The next good answer empties the error again.
    ASSERT_TRUE(rig.apply(fullAnswer()));
    EXPECT_EQ(model.lastError(), "");
    EXPECT_EQ(model.serviceStatus(), "Running");
}

TEST(AppModelApply, RecentLinesKeepTheTwentyNewest) {
    ModelRig rig;
    CompanionPipeResponse response;
    for (int i = 1; i <= 21; ++i) response.notifications.push_back(appliedNotice("blocked", "App" + std::to_string(i)));
    ASSERT_TRUE(rig.apply(response));

    const QStringList& lines = rig.model().recentNotifications();
    ASSERT_EQ(lines.size(), 20);
    EXPECT_EQ(lines.front().toStdString(), formatNotification(response.notifications[20], rig.display));
    EXPECT_EQ(lines.back().toStdString(), formatNotification(response.notifications[1], rig.display));
}

TEST(AppModelApply, EachNoticeIsRecordedWithItsFields) {
    ModelRig rig;
    CompanionNotification full = appliedNotice("Warning", "Game");
    full.executablePath = "/usr/games/game";
    full.remainingSeconds = 120;
    full.message = "Two minutes left";
    full.requestId = "r-1";
    full.createdAtUtc = testing::kRigStart + std::chrono::milliseconds(250);
    CompanionNotification bare = appliedNotice("blocked", "Chat");
    CompanionPipeResponse response;
    response.notifications = {full, bare};
    ASSERT_TRUE(rig.apply(response));

    std::vector<json> records;
    for (const json& line : rig.log.lines()) {
        if (line.at("event") == "mr_notification") records.push_back(line);
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("kind"), "mr_alert");
    EXPECT_EQ(records[0].at("payload"), (json{{"notification_kind", "Warning"},
                                              {"app_name", "Game"},
                                              {"tracking_key", "app:Game"},
                                              {"executable_path", "/usr/games/game"},
                                              {"remaining_seconds", 120},
                                              {"message", "Two minutes left"},
                                              {"request_id", "r-1"},
                                              {"created_at_utc", "2026-05-28T20:26:40.250Z"}}));
    EXPECT_EQ(records[1].at("payload").at("remaining_seconds"), nullptr);
    EXPECT_EQ(records[1].at("payload").at("message"), nullptr);
    EXPECT_EQ(records[1].at("payload").at("request_id"), nullptr);
}

TEST(AppModelApply, ControlResultIsRoutedByItsAction) {
    struct Case {
        std::string action;
        bool toPermission;
    };
    const std::vector<Case> cases = {{"request_permission", true},   {"REQUEST_PERMISSION", true},
                                     {"Request_Permission", true},   {"kill", false},
                                     {"request_permission_x", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ModelRig rig;
        CompanionPipeResponse response;
        response.controlResult = controlResult(c.action);
        ASSERT_TRUE(rig.apply(response));
        const QString text = QString::fromStdString(formatControlResult(*response.controlResult));
        AppModel& model = rig.model();
        EXPECT_EQ(model.lastPermissionRequestResult(), c.toPermission ? text : "No permission request sent yet.");
        EXPECT_EQ(model.lastControlResult(), c.toPermission ? "No control command sent yet." : text);
    }
}

// One answer with a due lock, two notices and guidance goes through its steps in order, each step
// ending (its banner answered) before the next one begins.
TEST(AppModelApply, StepsRunInTheirFixedOrderEachAwaited) {
    ModelRig rig;
    rig.notifications.holdPosts = true;
    CompanionPipeResponse response = fullAnswer();
    response.deviceLockCommand = lockCommand("c1", true);
    response.notifications = {appliedNotice("warning", "Game"), appliedNotice("blocked", "Chat")};
    response.notifications[0].remainingSeconds = 300;
    response.controlResult = controlResult("kill");
    const std::string lockBanner = "banner:" + CompanionAlert::make(*response.deviceLockCommand).title;
    const std::string firstBanner = "banner:" + CompanionAlert::make(response.notifications[0]).title;
    const std::string secondBanner = "banner:" + CompanionAlert::make(response.notifications[1]).title;

    AppModel& model = rig.model();
    bool done = false;
    model.applyPipeResponse(response, [&] { done = true; });

    // The lock's alert is on its way: quotas are in, nothing after the lock step is.
    ASSERT_EQ(rig.journal, (std::vector<std::string>{lockBanner}));
    EXPECT_EQ(model.quotas().size(), 2u);
    EXPECT_FALSE(model.deviceLockCard().has_value());
    EXPECT_TRUE(model.watchedApps().empty());

    rig.notifications.finishOne();
    ASSERT_TRUE(testing::spinUntil([&] { return rig.notifications.pendingPosts() == 1; }));
    EXPECT_EQ(rig.journal, (std::vector<std::string>{lockBanner, "lock", firstBanner}));
    EXPECT_TRUE(model.lockOverlay().isVisible);
    EXPECT_EQ(model.watchedApps().size(), 1u);
    EXPECT_EQ(model.pathPermissionRequests().size(), 2u);
    EXPECT_EQ(model.recentNotifications().size(), 1);

    rig.notifications.finishOne();
    ASSERT_TRUE(testing::spinUntil([&] { return rig.notifications.pendingPosts() == 1; }));
    EXPECT_EQ(rig.journal.back(), secondBanner);
    EXPECT_EQ(model.recentNotifications().size(), 2);
    EXPECT_TRUE(model.guidanceMessages().empty());

    rig.notifications.finishOne();
    ASSERT_TRUE(testing::spinUntil([&] { return rig.notifications.pendingPosts() == 1; }));
    EXPECT_EQ(rig.journal.back(), "guidance:g1");
    EXPECT_EQ(model.guidanceMessages().size(), 1u);
    EXPECT_EQ(model.lastControlResult(), "No control command sent yet.");
    EXPECT_FALSE(done);

    rig.notifications.finishOne();
    ASSERT_TRUE(testing::spinUntil([&] { return done; }));
    EXPECT_EQ(model.lastControlResult().toStdString(), formatControlResult(*response.controlResult));
    EXPECT_EQ(rig.journal, (std::vector<std::string>{lockBanner, "lock", firstBanner, secondBanner, "guidance:g1"}));

    // The transaction log tells the same order.
    std::vector<std::string> steps;
    for (const auto& event : rig.log.eventNames()) {
        if (event == "mr_device_lock_command" || event == "device_lock_executed" || event == "mr_notification" ||
            event == "mr_parent_guidance") {
            steps.push_back(event);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"mr_device_lock_command", "device_lock_executed", "mr_notification",
                                               "mr_notification", "mr_parent_guidance"}));
}

TEST(AppModelApply, DecisionNoticeClearsTheStatusLineWhateverTheCaseOfItsKind) {
    ModelRig rig;
    AppModel& model = rig.model();
    model.requestStatusLine().showFeedback(MoreTimeFeedback{"Requested", true, "REQ-7"}, rig.clock.now());
    CompanionNotification decided = appliedNotice("TIME_REQUEST_APPROVED", "");
    decided.requestId = "req-7";
    CompanionPipeResponse response;
    response.notifications = {decided};
    ASSERT_TRUE(rig.apply(response));
    EXPECT_FALSE(model.requestStatus().has_value());
    EXPECT_EQ(rig.log.only("request_status_cleared").at("payload").at("reason"), "decided");
}

TEST(AppModelApply, ChangeSignalsFollowChangesOnly) {
    ModelRig rig;
    AppModel& model = rig.model();
    int quotas = 0;
    int status = 0;
    int card = 0;
    QObject::connect(&model, &AppModel::quotasChanged, [&] { ++quotas; });
    QObject::connect(&model, &AppModel::serviceStatusChanged, [&] { ++status; });
    QObject::connect(&model, &AppModel::deviceLockCardChanged, [&] { ++card; });

    ASSERT_TRUE(rig.apply(fullAnswer()));
    ASSERT_TRUE(rig.apply(fullAnswer()));
    EXPECT_EQ(quotas, 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(card, 1);

    // The published values read through the property system too.
    const QVariant read = model.property("quotas");
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(read.value<QuotaItemList>(), model.quotas());
    EXPECT_EQ(model.property("serviceStatus").toString(), "Running");
}

}  // namespace
}  // namespace norvale::agent
