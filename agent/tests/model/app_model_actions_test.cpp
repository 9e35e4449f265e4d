#include "model/app_model.hpp"

#include <gtest/gtest.h>

#include "core/display_texts.hpp"
#include "model/model_fakes.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionControlResult;
using contracts::CompanionDeviceLockCommand;
using contracts::CompanionGuidanceResponse;
using contracts::CompanionPipeRequest;
using contracts::CompanionPipeResponse;
using contracts::CompanionQuotaStatus;
using testing::FakeDaemon;
using testing::ModelRig;
using testing::spinUntil;

WatchedAppItem gameItem() { return WatchedAppItem{"app:game", "Game", "", true}; }
PathPermissionItem toolItem() { return PathPermissionItem{"path:tool", "Tool", "/home/c/tool", "", true}; }

CompanionPipeResponse answered(std::string action, bool succeeded, std::string message,
                               std::optional<std::string> requestId = {}) {
    CompanionPipeResponse response;
    CompanionControlResult control;
    control.trackingKey = "app:game";
    control.displayName = "Game";
    control.action = std::move(action);
    control.succeeded = succeeded;
    control.message = std::move(message);
    control.requestId = std::move(requestId);
    response.controlResult = control;
    CompanionQuotaStatus status;
    status.trackingKey = "screen:device";
    status.displayName = "Screen";
    response.statuses = {status};
    return response;
}

CompanionPipeResponse failedAnswer(std::string error) {
    CompanionPipeResponse response;
    response.error = std::move(error);
    return response;
}

TEST(AppModelActions, KillSendsTheActionAndShowsTheResult) {
    ModelRig rig;
    AppModel& model = rig.model();
    bool done = false;
    model.killApp(gameItem(), [&] { done = true; });
    EXPECT_EQ(model.lastControlResult(), "Sending kill request for app:game…");
    EXPECT_TRUE(model.controlInFlight());
    ASSERT_TRUE(rig.waitForHeld(1));
    const CompanionPipeRequest request = rig.daemon.heldRequest(0);
    EXPECT_EQ(request.command, "control");
    EXPECT_EQ(request.action, "kill");
    EXPECT_EQ(request.trackingKey, "app:game");

    const CompanionPipeResponse answer = answered("kill", true, "Ended 2 processes");
    rig.daemon.release(FakeDaemon::ok(answer));
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(model.lastControlResult().toStdString(), formatControlResult(*answer.controlResult));
    EXPECT_EQ(model.quotas().size(), 1u);  // the answer is applied whole
    EXPECT_FALSE(model.controlInFlight());
}

// A kill or a permission request while either is outstanding is dropped without a word.
TEST(AppModelActions, OneControlRequestAtATime) {
    struct Case {
        const char* name;
        bool permissionFirst;
        bool permissionSecond;
    };
    for (const Case& c : {Case{"kill during permission", true, false}, Case{"permission during kill", false, true},
                          Case{"kill during kill", false, false}}) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        AppModel& model = rig.model();
        const auto send = [&](bool permission, AppModel::Done done) {
            if (permission) {
                model.requestPermission(toolItem(), std::move(done));
            } else {
                model.killApp(gameItem(), std::move(done));
            }
        };
        send(c.permissionFirst, {});
        const QString control = model.lastControlResult();
        const QString permission = model.lastPermissionRequestResult();

        bool dropped = false;
        send(c.permissionSecond, [&] { dropped = true; });
        EXPECT_TRUE(dropped);
        EXPECT_EQ(model.lastControlResult(), control);
        EXPECT_EQ(model.lastPermissionRequestResult(), permission);
        ASSERT_TRUE(rig.waitForHeld(1));
        EXPECT_EQ(rig.daemon.requests().size(), 1u);

        // Once the first is answered, the next goes out.
        rig.daemon.release(FakeDaemon::connectFailed(rig.socketPath));
        ASSERT_TRUE(spinUntil([&] { return !model.controlInFlight(); }));
        send(c.permissionSecond, {});
        ASSERT_TRUE(rig.waitForHeld(1));
        EXPECT_EQ(rig.daemon.requests().size(), 2u);
    }
}

TEST(AppModelActions, KillAnswerWithAnErrorKeepsTheSendingText) {
    ModelRig rig;
    AppModel& model = rig.model();
    bool done = false;
    model.killApp(gameItem(), [&] { done = true; });
    ASSERT_TRUE(rig.waitForHeld(1));
    rig.daemon.release(FakeDaemon::ok(failedAnswer("App not found")));
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(model.lastControlResult(), "Sending kill request for app:game…");
    EXPECT_EQ(model.lastError(), "App not found");
    EXPECT_EQ(model.serviceStatus(), "Error");
    EXPECT_FALSE(model.controlInFlight());
}

TEST(AppModelActions, FailedExchangeShowsItsDescriptionWhereTheActionReports) {
    for (const bool permission : {false, true}) {
        SCOPED_TRACE(permission ? "permission" : "kill");
        ModelRig rig;
        rig.daemon.setScript([&](const CompanionPipeRequest&) -> std::optional<FakeDaemon::Reply> {
            return FakeDaemon::connectFailed(rig.socketPath);
        });
        AppModel& model = rig.model();
        bool done = false;
        if (permission) {
            model.requestPermission(toolItem(), [&] { done = true; });
        } else {
            model.killApp(gameItem(), [&] { done = true; });
        }
        ASSERT_TRUE(spinUntil([&] { return done; }));
        const QString text = QString::fromStdString("Could not connect to companion socket at " + rig.socketPath + ".");
        EXPECT_EQ(permission ? model.lastPermissionRequestResult() : model.lastControlResult(), text);
        EXPECT_EQ(model.lastError(), "");  // an action's failure is told where the action reports
        EXPECT_FALSE(model.controlInFlight());
    }
}

TEST(AppModelActions, PermissionRequestNamesTheProgramAndShowsTheResult) {
    ModelRig rig;
    AppModel& model = rig.model();
    bool done = false;
    model.requestPermission(toolItem(), [&] { done = true; });
    EXPECT_EQ(model.lastPermissionRequestResult(), "Submitting permission request for Tool…");
    ASSERT_TRUE(rig.waitForHeld(1));
    const CompanionPipeRequest request = rig.daemon.heldRequest(0);
    EXPECT_EQ(request.command, "control");
    EXPECT_EQ(request.action, "request_permission");
    EXPECT_EQ(request.trackingKey, "path:tool");
    EXPECT_EQ(request.executablePath, "/home/c/tool");

    const CompanionPipeResponse answer = answered("request_permission", true, "Sent to your parent");
    rig.daemon.release(FakeDaemon::ok(answer));
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(model.lastPermissionRequestResult().toStdString(), formatControlResult(*answer.controlResult));
    EXPECT_EQ(model.lastControlResult(), "No control command sent yet.");
}

TEST(AppModelActions, MoreTimeIsAskedForTheLockedLimitOrTheScreen) {
    struct Case {
        const char* name;
        std::optional<std::string> lockKey;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no lock command ever", std::nullopt, "screen:device"},
        {"a key of only blanks", " \t\n ", "screen:device"},
        {"an empty key", "", "screen:device"},
        {"a key with blanks around it", "  app:game\n", "app:game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        if (c.lockKey) {
            CompanionPipeResponse response;
            response.deviceLockCommand = CompanionDeviceLockCommand{
                .commandId = "c1", .trackingKey = *c.lockKey, .displayName = "Game", .message = "Soon",
                .remainingSeconds = 60, .lockAtUtc = testing::kRigStart, .shouldLockNow = false, .unlockCount = 0};
            ASSERT_TRUE(rig.apply(response));
        }
        rig.model().requestMoreTime("status_window");
        ASSERT_TRUE(rig.waitForHeld(1));
        const CompanionPipeRequest request = rig.daemon.heldRequest(0);
        EXPECT_EQ(request.command, "request_screen_time");
        EXPECT_EQ(request.trackingKey, c.expected);
        EXPECT_EQ(request.requestedMinutes, 15);
    }
}

TEST(AppModelActions, MoreTimeShowsAskingThenTheFeedbackAndAppliesTheAnswer) {
    ModelRig rig;
    AppModel& model = rig.model();
    std::optional<std::optional<MoreTimeFeedback>> result;
    model.requestMoreTime("status_window", [&](std::optional<MoreTimeFeedback> feedback) { result = feedback; });
    EXPECT_TRUE(model.moreTimeRequestInFlight());
    ASSERT_TRUE(model.requestStatus().has_value());
    EXPECT_EQ(model.requestStatus()->text, "Asking for more time…");
    EXPECT_EQ(model.requestStatus()->sent, std::nullopt);

    ASSERT_TRUE(rig.waitForHeld(1));
    rig.clock.advance(std::chrono::minutes(2));
    rig.daemon.release(FakeDaemon::ok(answered("request_screen_time", true, "", "req-42")));
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));

    const MoreTimeFeedback expected{"Requested 15 more minutes. Waiting for a parent to approve.", true, "req-42"};
    EXPECT_EQ(*result, expected);
    EXPECT_FALSE(model.moreTimeRequestInFlight());
    EXPECT_EQ(model.requestStatus(), (RequestStatus{expected.text, true, "req-42", rig.clock.now()}));
    ASSERT_EQ(model.recentNotifications().size(), 1);
    EXPECT_EQ(model.recentNotifications()[0].toStdString(),
              "[8:28 PM] You asked for 15 more minutes: " + expected.text);
    EXPECT_EQ(model.quotas().size(), 1u);
    EXPECT_EQ(model.lastControlResult().toStdString(),
              formatControlResult(*answered("request_screen_time", true, "", "req-42").controlResult));
}

TEST(AppModelActions, SecondAskWhileOneIsUnderWayIsDeclined) {
    ModelRig rig;
    AppModel& model = rig.model();
    bool firstDone = false;
    model.requestMoreTime("status_window", [&](std::optional<MoreTimeFeedback>) { firstDone = true; });
    ASSERT_TRUE(rig.waitForHeld(1));

    std::optional<std::optional<MoreTimeFeedback>> second;
    model.requestMoreTime("status_window", [&](std::optional<MoreTimeFeedback> feedback) { second = feedback; });
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());
    EXPECT_TRUE(model.moreTimeRequestInFlight());
    EXPECT_EQ(model.requestStatus()->text, "Asking for more time…");
    EXPECT_TRUE(model.recentNotifications().isEmpty());
    EXPECT_EQ(rig.daemon.requests().size(), 1u);

    rig.daemon.release(FakeDaemon::connectFailed(rig.socketPath));
    ASSERT_TRUE(spinUntil([&] { return firstDone; }));
    EXPECT_FALSE(model.moreTimeRequestInFlight());
    EXPECT_EQ(model.requestStatus()->text, "Couldn't reach Norvale. Try again.");
    EXPECT_EQ(model.requestStatus()->sent, false);
}

TEST(AppModelActions, GuidanceReplyGoesOutAndItsAnswerIsApplied) {
    ModelRig rig;
    AppModel& model = rig.model();
    bool done = false;
    const CompanionGuidanceResponse response{.messageId = "g1", .selectedResponse = "OK", .action = "responded"};
    model.replyToGuidance(response, "status_window", [&] { done = true; });
    ASSERT_TRUE(rig.waitForHeld(1));
    const CompanionPipeRequest request = rig.daemon.heldRequest(0);
    EXPECT_EQ(request.command, "guidance_response");
    EXPECT_EQ(request.guidanceResponse, response);
    EXPECT_EQ(request.trackingKey, "");

    rig.daemon.release(FakeDaemon::ok(answered("guidance_response", true, "Thanks")));
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(model.quotas().size(), 1u);
}

}  // namespace
}  // namespace norvale::agent
