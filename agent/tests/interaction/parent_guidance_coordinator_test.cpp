#include "interaction/parent_guidance_coordinator.hpp"

#include <QObject>

#include <gtest/gtest.h>

#include "interaction/interaction_fakes.hpp"
#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionControlResult;
using contracts::CompanionGuidanceMessage;
using contracts::CompanionGuidanceResponse;
using contracts::CompanionPipeResponse;
using nlohmann::json;
using testing::FakeGuidanceBanners;
using testing::HeldExchanges;
using testing::RecordingPopups;
using testing::TransactionLogInFolder;

CompanionGuidanceMessage message(std::string id, std::string body = "Dinner is ready.",
                                 std::vector<std::string> replies = {"Coming", "Five minutes"}) {
    CompanionGuidanceMessage m;
    m.messageId = std::move(id);
    m.commandId = "cmd-" + m.messageId;
    m.category = "nudge";
    m.title = "From Mum";
    m.body = std::move(body);
    m.suggestedActions = std::move(replies);
    return m;
}

class ParentGuidanceCoordinatorTest : public ::testing::Test {
protected:
    TransactionLogInFolder log;
    FakeGuidanceBanners banners;
    RecordingPopups popups;
    HeldExchanges<CompanionGuidanceResponse> daemon;
    ParentGuidanceCoordinator coordinator{log.log(), banners, popups, daemon.send()};
};

TEST_F(ParentGuidanceCoordinatorTest, AMessageIsPutOnScreenOnceAndItsLatestCopyKept) {
    coordinator.receive({message("m-1"), message(""), message("m-1")});
    ASSERT_EQ(banners.posted.size(), 1u);
    EXPECT_EQ(banners.posted[0], message("m-1"));
    EXPECT_TRUE(popups.shown.empty());
    EXPECT_EQ(log.eventNames(), (std::vector<std::string>{"mr_parent_guidance", "guidance_popup_shown"}));

    auto changed = message("m-1", "Dinner is cold now.");
    coordinator.receive({changed});
    EXPECT_EQ(banners.posted.size(), 1u);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(coordinator.known().at("m-1"), changed);
    EXPECT_EQ(coordinator.bannered(), (std::deque<std::string>{"m-1"}));

    // Ids differing only in case are different messages.
    coordinator.receive({message("M-1")});
    EXPECT_EQ(banners.posted.size(), 2u);
}

TEST_F(ParentGuidanceCoordinatorTest, BannerShownLogsTheMessageAndTheSurface) {
    auto urgent = message("m-7");
    urgent.urgent = true;
    coordinator.receive({urgent});

    const json alert = log.only("mr_parent_guidance");
    EXPECT_EQ(alert.at("kind"), "mr_alert");
    EXPECT_EQ(alert.at("payload"), (json{{"message_id", "m-7"},
                                         {"command_id", "cmd-m-7"},
                                         {"category", "nudge"},
                                         {"title", "From Mum"},
                                         {"body", "Dinner is ready."},
                                         {"suggested_actions", {"Coming", "Five minutes"}},
                                         {"urgent", true}}));
    const json shown = log.only("guidance_popup_shown");
    EXPECT_EQ(shown.at("kind"), "ui");
    EXPECT_EQ(shown.at("payload"), (json{{"message_id", "m-7"},
                                         {"command_id", "cmd-m-7"},
                                         {"category", "nudge"},
                                         {"title", "From Mum"},
                                         {"body", "Dinner is ready."},
                                         {"actions", {"Coming", "Five minutes"}},
                                         {"urgent", true},
                                         {"notification_authorization", "authorized"},
                                         {"notification_alert_style", "banner"},
                                         {"banner_outcome", "posted"},
                                         {"banner_posted", true},
                                         {"banner_error", nullptr},
                                         {"popup_outcome", "not_needed"},
                                         {"fallback_surface", "none"},
                                         {"surface", "banner"},
                                         {"replies_on_surface", true}}));
}

TEST_F(ParentGuidanceCoordinatorTest, TheTwoHundredAndFirstIdForgetsTheFirst) {
    std::vector<CompanionGuidanceMessage> list;
    for (int i = 0; i < 201; ++i) list.push_back(message("m-" + std::to_string(i)));
    coordinator.receive(list);

    EXPECT_EQ(banners.posted.size(), 201u);
    EXPECT_EQ(coordinator.bannered().size(), 200u);
    EXPECT_EQ(coordinator.bannered().front(), "m-1");
    EXPECT_EQ(coordinator.bannered().back(), "m-200");
    EXPECT_EQ(coordinator.known().size(), 200u);
    EXPECT_FALSE(coordinator.known().contains("m-0"));

    coordinator.receive({message("m-0"), message("m-2")});
    ASSERT_EQ(banners.posted.size(), 202u);
    EXPECT_EQ(banners.posted.back().messageId, "m-0");
    EXPECT_EQ(coordinator.bannered().front(), "m-2");
}

// What reaches the screen when a banner is not enough, and how it is recorded.
struct SurfaceRow {
    const char* name;
    BannerOutcome banner;
    std::string style;
    PopupOutcome popup;
    CompanionGuidanceMessage message;
    std::optional<std::string> popupText;  // none: no popup tried
    json payload;                          // the ui line's keys that differ between rows
    std::string event;
};

std::vector<SurfaceRow> surfaceRows() {
    return {
        {"not_authorized_empty_body", BannerOutcome::notAuthorized(), "banner", PopupOutcome::shown,
         message("m-1", ""), "Open Norvale from the menu bar to reply.",
         {{"banner_outcome", "not_authorized"}, {"banner_posted", false}, {"banner_error", nullptr},
          {"popup_outcome", "shown"}, {"fallback_surface", "popup"}, {"surface", "popup"},
          {"replies_on_surface", false}},
         "guidance_popup_shown"},
        {"style_none_tries_popup", BannerOutcome::posted(), "none", PopupOutcome::shown, message("m-1"),
         "Dinner is ready. Open Norvale from the menu bar to reply.",
         {{"banner_outcome", "posted"}, {"banner_posted", true}, {"banner_error", nullptr},
          {"popup_outcome", "shown"}, {"fallback_surface", "popup"}, {"surface", "popup"},
          {"replies_on_surface", false}},
         "guidance_popup_shown"},
        {"style_none_popup_fails", BannerOutcome::posted(), "none", PopupOutcome::noScreen, message("m-1"),
         "Dinner is ready. Open Norvale from the menu bar to reply.",
         {{"banner_outcome", "posted"}, {"banner_posted", true}, {"banner_error", nullptr},
          {"popup_outcome", "no_screen"}, {"fallback_surface", "none"}, {"surface", "none"},
          {"replies_on_surface", false}, {"reason", "nothing_reached_screen"}},
         "guidance_popup_not_shown"},
        {"add_failed_no_replies", BannerOutcome::addFailed("D-Bus said no"), "banner", PopupOutcome::shown,
         message("m-1", "Bed time.", {}), "Bed time.",
         {{"banner_outcome", "add_failed"}, {"banner_posted", false}, {"banner_error", "D-Bus said no"},
          {"popup_outcome", "shown"}, {"fallback_surface", "popup"}, {"surface", "popup"},
          {"replies_on_surface", false}},
         "guidance_popup_shown"},
        {"nothing_reaches_screen", BannerOutcome::noAppBundle(), "banner", PopupOutcome::notVisible,
         message("m-1", "", {}), "Open Norvale from the menu bar to reply.",
         {{"banner_outcome", "no_app_bundle"}, {"banner_posted", false}, {"banner_error", nullptr},
          {"popup_outcome", "not_visible"}, {"fallback_surface", "none"}, {"surface", "none"},
          {"replies_on_surface", false}, {"reason", "nothing_reached_screen"}},
         "guidance_popup_not_shown"},
        {"alert_style_keeps_banner", BannerOutcome::posted(), "alert", PopupOutcome::shown, message("m-1"),
         std::nullopt,
         {{"banner_outcome", "posted"}, {"banner_posted", true}, {"banner_error", nullptr},
          {"popup_outcome", "not_needed"}, {"fallback_surface", "none"}, {"surface", "banner"},
          {"replies_on_surface", true}},
         "guidance_popup_shown"},
    };
}

TEST(ParentGuidanceSurfaceTest, FallsBackToThePopupWhenNoBannerIsSeen) {
    for (const auto& row : surfaceRows()) {
        SCOPED_TRACE(row.name);
        TransactionLogInFolder log;
        FakeGuidanceBanners banners;
        banners.outcome = row.banner;
        banners.styleName = row.style;
        banners.authorizationValue = NotificationAuthorization::denied;
        RecordingPopups popups;
        popups.outcome = row.popup;
        HeldExchanges<CompanionGuidanceResponse> daemon;
        ParentGuidanceCoordinator coordinator(log.log(), banners, popups, daemon.send());

        coordinator.receive({row.message});

        if (row.popupText) {
            ASSERT_EQ(popups.shown.size(), 1u);
            EXPECT_EQ(popups.shown[0].title, row.message.title);
            EXPECT_EQ(popups.shown[0].message, *row.popupText);
            EXPECT_FALSE(popups.shown[0].isError);
            EXPECT_EQ(popups.shown[0].duration, 20.0);
        } else {
            EXPECT_TRUE(popups.shown.empty());
        }
        const json line = log.only(row.event);
        json payload = line.at("payload");
        EXPECT_EQ(payload.at("notification_authorization"), "denied");
        EXPECT_EQ(payload.at("notification_alert_style"), row.style);
        for (const auto& [key, value] : row.payload.items()) EXPECT_EQ(payload.at(key), value) << key;
        EXPECT_EQ(payload.size(), 16u + (row.event == "guidance_popup_not_shown" ? 1u : 0u));
    }
}

TEST(ParentGuidanceSurfaceTest, WithoutATrayThePopupSaysToReplyFromTheApplicationsMenu) {
    struct Case {
        CompanionGuidanceMessage message;
        std::string popupText;
    };
    const Case cases[] = {
        {message("m-1"), "Dinner is ready. Open Norvale from your applications menu to reply."},
        {message("m-2", ""), "Open Norvale from your applications menu to reply."},
        {message("m-3", "Bed time.", {}), "Bed time."},
    };
    TransactionLogInFolder log;
    FakeGuidanceBanners banners;
    banners.outcome = BannerOutcome::notAuthorized();
    RecordingPopups popups;
    HeldExchanges<CompanionGuidanceResponse> daemon;
    ParentGuidanceCoordinator coordinator(log.log(), banners, popups, daemon.send(), WindowAccess::applicationsMenu);
    for (const auto& c : cases) coordinator.receive({c.message});

    ASSERT_EQ(popups.shown.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(popups.shown[i].message, cases[i].popupText);
}

TEST_F(ParentGuidanceCoordinatorTest, MessagesWaitForTheBannerBeforeTheNext) {
    banners.immediate = false;
    bool done = false;
    coordinator.receive({message("m-1"), message("m-2")}, [&] { done = true; });
    EXPECT_EQ(banners.posted.size(), 1u);
    EXPECT_EQ(log.eventNames(), std::vector<std::string>{"mr_parent_guidance"});

    banners.finishOne();
    EXPECT_EQ(banners.posted.size(), 2u);
    EXPECT_FALSE(done);
    banners.finishOne();
    EXPECT_TRUE(done);
    EXPECT_EQ(log.eventNames(), (std::vector<std::string>{"mr_parent_guidance", "guidance_popup_shown",
                                                          "mr_parent_guidance", "guidance_popup_shown"}));
}

TEST_F(ParentGuidanceCoordinatorTest, BannerFinishingAfterTheCoordinatorIsGoneIsDropped) {
    banners.immediate = false;
    {
        ParentGuidanceCoordinator shortLived(log.log(), banners, popups, daemon.send());
        shortLived.receive({message("m-1"), message("m-2")});
    }
    banners.finishOne();
    EXPECT_EQ(banners.posted.size(), 1u);
    EXPECT_EQ(log.eventNames(), std::vector<std::string>{"mr_parent_guidance"});
}

TEST_F(ParentGuidanceCoordinatorTest, OneAnswerPerMessageAtATime) {
    coordinator.receive({message("m-1")});
    const auto before = log.lines().size();
    const CompanionGuidanceResponse coming{"m-1", "Coming", "responded"};

    std::vector<std::optional<CompanionPipeResponse>> results;
    const auto keep = [&](std::optional<CompanionPipeResponse> result) { results.push_back(std::move(result)); };
    coordinator.reply(coming, "banner_action", keep);
    coordinator.reply(CompanionGuidanceResponse{"m-1", "", "dismissed"}, "status_window", keep);

    EXPECT_EQ(daemon.requests, std::vector<CompanionGuidanceResponse>{coming});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].has_value());
    EXPECT_EQ(log.lines().size(), before + 1);
    const json selected = log.only("guidance_reply_selected");
    EXPECT_EQ(selected.at("kind"), "user_action");
    EXPECT_EQ(selected.at("payload"), (json{{"message_id", "m-1"},
                                            {"command_id", "cmd-m-1"},
                                            {"action", "responded"},
                                            {"selected_response", "Coming"},
                                            {"via", "banner_action"}}));
    EXPECT_TRUE(coordinator.inFlight().contains("m-1"));

    // Another message is not held up, and the first is free again once its answer is in.
    coordinator.reply(CompanionGuidanceResponse{"m-9", "", "dismissed"}, "status_window", keep);
    EXPECT_EQ(daemon.requests.size(), 2u);
    daemon.answer(std::unexpected(CompanionSocketClientError::sendFailed()));
    EXPECT_FALSE(coordinator.inFlight().contains("m-1"));
    coordinator.reply(coming, "status_window", keep);
    EXPECT_EQ(daemon.requests.size(), 3u);
}

CompanionPipeResponse withControl(bool succeeded, std::string message) {
    CompanionPipeResponse response;
    CompanionControlResult control;
    control.action = "guidance_response";
    control.succeeded = succeeded;
    control.message = std::move(message);
    response.controlResult = control;
    return response;
}

CompanionPipeResponse withError(std::string error) {
    CompanionPipeResponse response = withControl(true, "ignored");
    response.error = std::move(error);
    return response;
}

struct ReplyRow {
    const char* name;
    CompanionClientResult result;
    std::string event;
    json extra;  // the keys beyond message_id, command_id and action
    bool answerHandedBack;
};

TEST(ParentGuidanceReplyTest, EveryWayAnAnswerEndsIsRecorded) {
    const std::vector<ReplyRow> rows = {
        {"timed_out", std::unexpected(CompanionSocketClientError::receiveTimedOut(125)), "guidance_response_failed",
         {{"outcome", "timed_out"}, {"error", "Companion socket did not answer within 125s."}}, false},
        {"socket_error", std::unexpected(CompanionSocketClientError::connectFailed("/run/x.sock")),
         "guidance_response_failed",
         {{"outcome", "socket_error"}, {"error", "Could not connect to companion socket at /run/x.sock."}}, false},
        {"daemon_error", withError("guidance_response needs a message id"), "guidance_response_failed",
         {{"outcome", "mr_error"}, {"error", "guidance_response needs a message id"}}, true},
        {"refused", withControl(false, "That message is gone."), "guidance_response_failed",
         {{"outcome", "mr_refused"}, {"error", "That message is gone."}}, true},
        {"no_control_result", CompanionPipeResponse{}, "guidance_response_failed",
         {{"outcome", "mr_refused"}, {"error", "MR returned no result for the guidance response."}}, true},
        {"sent", withControl(true, "Your answer was sent."), "guidance_response_sent",
         {{"action_taken", "Five minutes"}, {"mr_message", "Your answer was sent."}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TransactionLogInFolder log;
        FakeGuidanceBanners banners;
        RecordingPopups popups;
        HeldExchanges<CompanionGuidanceResponse> daemon;
        ParentGuidanceCoordinator coordinator(log.log(), banners, popups, daemon.send());
        coordinator.receive({message("m-3")});

        std::optional<std::optional<CompanionPipeResponse>> result;
        coordinator.reply({"m-3", "Five minutes", "responded"}, "status_window", [&](auto got) { result = got; });
        daemon.answer(row.result);

        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->has_value(), row.answerHandedBack);
        EXPECT_TRUE(coordinator.inFlight().empty());
        json expected = row.extra;
        expected["message_id"] = "m-3";
        expected["command_id"] = "cmd-m-3";
        expected["action"] = "responded";
        const json line = log.only(row.event);
        EXPECT_EQ(line.at("kind"), "ui");
        EXPECT_EQ(line.at("payload"), expected) << line.at("payload").dump();
    }
}

TEST_F(ParentGuidanceCoordinatorTest, AnswerToAnUnknownMessageHasNoCommandId) {
    coordinator.reply({"never-seen", "", "dismissed"}, "status_window");
    daemon.answer(withControl(true, "ok"));
    EXPECT_EQ(log.only("guidance_reply_selected").at("payload").at("command_id"), nullptr);
    const json sent = log.only("guidance_response_sent").at("payload");
    EXPECT_EQ(sent.at("command_id"), nullptr);
    EXPECT_EQ(sent.at("action"), "dismissed");
    EXPECT_EQ(sent.at("action_taken"), "");
}

TEST(ParentGuidanceSocketTest, SendsTheAnswerWithAHundredAndTwentyFiveSecondWait) {
    testing::qtApplication();
    std::mutex mutex;
    std::optional<contracts::CompanionPipeRequest> seen;
    double timeout = 0;
    CompanionSocketClient client(
        "/run/test.sock", nullptr,
        [&](const contracts::CompanionSocketTransport& transport, const contracts::CompanionPipeRequest& request)
            -> std::expected<CompanionPipeResponse, contracts::CompanionSocketTransport::SendError> {
            std::lock_guard lock(mutex);
            seen = request;
            timeout = transport.timeout;
            return withControl(true, "ok");
        });
    QObject receiver;
    bool answered = false;
    ParentGuidanceCoordinator::socketSend(client, &receiver)(
        CompanionGuidanceResponse{"m-4", "Coming", "responded"}, [&](CompanionClientResult result) {
            EXPECT_TRUE(result.has_value());
            answered = true;
        });
    ASSERT_TRUE(testing::spinUntil([&] { return answered; }));

    std::lock_guard lock(mutex);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->command, "guidance_response");
    EXPECT_EQ(seen->guidanceResponse, (CompanionGuidanceResponse{"m-4", "Coming", "responded"}));
    EXPECT_EQ(seen->trackingKey, "");
    EXPECT_EQ(timeout, 125.0);
}

}  // namespace
}  // namespace norvale::agent
