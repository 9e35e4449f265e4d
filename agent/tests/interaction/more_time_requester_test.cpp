#include "interaction/more_time_requester.hpp"

#include <QObject>

#include <regex>

#include <gtest/gtest.h>

#include "interaction/interaction_fakes.hpp"
#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionControlResult;
using contracts::CompanionPipeRequest;
using contracts::CompanionPipeResponse;
using nlohmann::json;
using testing::HeldExchanges;
using testing::TransactionLogInFolder;

constexpr const char* kCouldNotReach = "Couldn't reach Norvale. Try again.";
constexpr const char* kNoAnswer =
    "Norvale didn't hear back, so we can't tell if your ask was sent. Try again in a moment, or ask a grown-up in "
    "person.";
constexpr const char* kRequested = "Requested 15 more minutes. Waiting for a parent to approve.";

class MoreTimeRequesterTest : public ::testing::Test {
protected:
    MoreTimeRequester::MakeId countingIds() {
        return [this] { return "id-" + std::to_string(++made_); };
    }

    TransactionLogInFolder log;
    HeldExchanges<CompanionPipeRequest> daemon;
    int made_ = 0;
};

CompanionPipeResponse answered(bool succeeded, std::string message, std::optional<std::string> outcome = {},
                               std::optional<std::string> requestId = {}) {
    CompanionPipeResponse response;
    CompanionControlResult control;
    control.action = "request_screen_time";
    control.succeeded = succeeded;
    control.message = std::move(message);
    control.outcome = std::move(outcome);
    control.requestId = std::move(requestId);
    response.controlResult = control;
    return response;
}

TEST_F(MoreTimeRequesterTest, SendsOneRequestAndLogsTheClick) {
    MoreTimeRequester requester(log.log(), countingIds(), daemon.send());
    requester.ask("status_window", "screen:device", nullptr);

    ASSERT_EQ(daemon.requests.size(), 1u);
    const auto& request = daemon.requests[0];
    EXPECT_EQ(request.command, "request_screen_time");
    EXPECT_EQ(request.trackingKey, "screen:device");
    EXPECT_EQ(request.requestedMinutes, 15);
    EXPECT_EQ(request.clientRequestId, "id-1");
    EXPECT_EQ(request.action, "");
    EXPECT_FALSE(request.guidanceResponse.has_value());
    EXPECT_EQ(requester.inFlightClientRequestId(), "id-1");

    const json clicked = log.only("request_more_time_clicked");
    EXPECT_EQ(clicked.at("kind"), "user_action");
    EXPECT_EQ(clicked.at("payload"), (json{{"source", "status_window"},
                                           {"tracking_key", "screen:device"},
                                           {"requested_minutes", 15},
                                           {"client_request_id", "id-1"}}));
}

TEST_F(MoreTimeRequesterTest, SecondPressWhileAskingIsSuppressedWithTheFirstId) {
    MoreTimeRequester requester(log.log(), countingIds(), daemon.send());
    std::vector<std::optional<MoreTimeAnswer>> answers;
    const auto keep = [&](std::optional<MoreTimeAnswer> answer) { answers.push_back(std::move(answer)); };

    requester.ask("status_window", "screen:device", keep);
    requester.ask("status_window", "screen:global", keep);

    EXPECT_EQ(daemon.requests.size(), 1u);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].has_value());
    const json suppressed = log.only("request_more_time_suppressed");
    EXPECT_EQ(suppressed.at("kind"), "user_action");
    EXPECT_EQ(suppressed.at("payload"), (json{{"source", "status_window"},
                                              {"tracking_key", "screen:global"},
                                              {"reason", "in_flight"},
                                              {"client_request_id", "id-1"}}));

    daemon.answer(answered(true, "Sent."));
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_TRUE(answers[1].has_value());
    EXPECT_FALSE(requester.inFlightClientRequestId().has_value());

    // Idle again after the answer, and again after a failure: each press sends.
    requester.ask("status_window", "screen:device", keep);
    daemon.answer(std::unexpected(CompanionSocketClientError::connectFailed("/run/sock")));
    requester.ask("status_window", "screen:device", keep);
    ASSERT_EQ(daemon.requests.size(), 3u);
    EXPECT_EQ(daemon.requests[1].clientRequestId, "id-2");
    EXPECT_EQ(daemon.requests[2].clientRequestId, "id-3");
}

// One row per way an ask can end: what came back, and the result line and feedback it must give.
struct OutcomeRow {
    const char* name;
    CompanionClientResult result;
    json payload;  // the result line's payload less the keys every row shares
    MoreTimeFeedback feedback;
    bool responseHandedBack;
};

CompanionPipeResponse withError(std::string error) {
    CompanionPipeResponse response = answered(true, "ignored", "submitted", "req-9");
    response.error = std::move(error);
    return response;
}

std::vector<OutcomeRow> outcomeRows() {
    const std::string connectError = "Could not connect to companion socket at /run/norvale/companion.sock.";
    return {
        {"message_trimmed", answered(true, "  \nYour ask is on its way.\t", "submitted", "req-1"),
         {{"succeeded", true}, {"message", "  \nYour ask is on its way.\t"}, {"delivered", true},
          {"outcome", "submitted"}, {"request_id", "req-1"}, {"em_outcome", "answered"}, {"error", nullptr},
          {"sent", true}, {"shown_text", "Your ask is on its way."}},
         {"Your ask is on its way.", true, "req-1"}, true},
        {"refused_with_message", answered(false, "One ask at a time.", "already_pending"),
         {{"succeeded", false}, {"message", "One ask at a time."}, {"delivered", true},
          {"outcome", "already_pending"}, {"request_id", nullptr}, {"em_outcome", "answered"}, {"error", nullptr},
          {"sent", false}, {"shown_text", "One ask at a time."}},
         {"One ask at a time.", false, std::nullopt}, true},
        {"empty_message_succeeded", answered(true, " \n ", std::nullopt, "req-2"),
         {{"succeeded", true}, {"message", " \n "}, {"delivered", true}, {"outcome", nullptr},
          {"request_id", "req-2"}, {"em_outcome", "answered"}, {"error", nullptr}, {"sent", true},
          {"shown_text", kRequested}},
         {kRequested, true, "req-2"}, true},
        {"empty_message_not_succeeded", answered(false, ""),
         {{"succeeded", false}, {"message", ""}, {"delivered", true}, {"outcome", nullptr}, {"request_id", nullptr},
          {"em_outcome", "answered"}, {"error", nullptr}, {"sent", false}, {"shown_text", kCouldNotReach}},
         {kCouldNotReach, false, std::nullopt}, true},
        {"no_control_result", CompanionPipeResponse{},
         {{"succeeded", nullptr}, {"message", ""}, {"delivered", true}, {"outcome", nullptr},
          {"request_id", nullptr}, {"em_outcome", "no_result"}, {"error", nullptr}, {"sent", false},
          {"shown_text", kCouldNotReach}},
         {kCouldNotReach, false, std::nullopt}, true},
        // An error text wins over a control result that came with it.
        {"daemon_error", withError("request_screen_time is not allowed"),
         {{"succeeded", nullptr}, {"message", ""}, {"delivered", true}, {"outcome", nullptr},
          {"request_id", nullptr}, {"em_outcome", "mr_error"}, {"error", "request_screen_time is not allowed"},
          {"sent", false}, {"shown_text", kCouldNotReach}},
         {kCouldNotReach, false, std::nullopt}, true},
        {"receive_timed_out", std::unexpected(CompanionSocketClientError::receiveTimedOut(60)),
         {{"succeeded", nullptr}, {"message", ""}, {"delivered", false}, {"outcome", nullptr},
          {"request_id", nullptr}, {"em_outcome", "receive_timed_out"}, {"error", nullptr}, {"sent", false},
          {"shown_text", kNoAnswer}},
         {kNoAnswer, false, std::nullopt}, false},
        {"no_daemon", std::unexpected(CompanionSocketClientError::connectFailed("/run/norvale/companion.sock")),
         {{"succeeded", nullptr}, {"message", ""}, {"delivered", false}, {"outcome", nullptr},
          {"request_id", nullptr}, {"em_outcome", "socket_failed"}, {"error", connectError}, {"sent", false},
          {"shown_text", kCouldNotReach}},
         {kCouldNotReach, false, std::nullopt}, false},
        {"undecodable_answer", std::unexpected(CompanionSocketClientError::decodeFailed("not JSON")),
         {{"succeeded", nullptr}, {"message", ""}, {"delivered", false}, {"outcome", nullptr},
          {"request_id", nullptr}, {"em_outcome", "socket_failed"},
          {"error", "Failed to decode companion response: not JSON"}, {"sent", false},
          {"shown_text", kCouldNotReach}},
         {kCouldNotReach, false, std::nullopt}, false},
        {"empty_answer", std::unexpected(CompanionSocketClientError::emptyResponse()),
         {{"succeeded", nullptr}, {"message", ""}, {"delivered", false}, {"outcome", nullptr},
          {"request_id", nullptr}, {"em_outcome", "socket_failed"},
          {"error", "Companion socket closed without a response."}, {"sent", false},
          {"shown_text", kCouldNotReach}},
         {kCouldNotReach, false, std::nullopt}, false},
    };
}

TEST_F(MoreTimeRequesterTest, EveryWayAnAskEndsGivesItsFeedbackAndResultLine) {
    for (const auto& row : outcomeRows()) {
        SCOPED_TRACE(row.name);
        TransactionLogInFolder rowLog;
        HeldExchanges<CompanionPipeRequest> rowDaemon;
        MoreTimeRequester requester(rowLog.log(), [] { return std::string("client-7"); }, rowDaemon.send());
        std::optional<MoreTimeAnswer> answer;
        requester.ask("status_window", "screen:device", [&](std::optional<MoreTimeAnswer> got) { answer = got; });
        rowDaemon.answer(row.result);

        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->feedback, row.feedback);
        EXPECT_EQ(answer->response.has_value(), row.responseHandedBack);
        EXPECT_FALSE(requester.inFlightClientRequestId().has_value());

        json expected = row.payload;
        expected["source"] = "status_window";
        expected["tracking_key"] = "screen:device";
        expected["client_request_id"] = "client-7";
        const json line = rowLog.only("request_more_time_result");
        EXPECT_EQ(line.at("kind"), "em");
        EXPECT_EQ(line.at("payload"), expected) << line.at("payload").dump();
    }
}

TEST_F(MoreTimeRequesterTest, DefaultIdsAreFreshLowerCaseUuids) {
    MoreTimeRequester requester(log.log(), nullptr, daemon.send());
    requester.ask("status_window", "screen:device", nullptr);
    daemon.answer(answered(true, "ok"));
    requester.ask("status_window", "screen:device", nullptr);

    ASSERT_EQ(daemon.requests.size(), 2u);
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (const auto& request : daemon.requests) {
        EXPECT_TRUE(std::regex_match(request.clientRequestId.value_or(""), uuid)) << *request.clientRequestId;
    }
    EXPECT_NE(daemon.requests[0].clientRequestId, daemon.requests[1].clientRequestId);
}

TEST_F(MoreTimeRequesterTest, AnswerArrivingAfterTheRequesterIsGoneIsDropped) {
    auto requester = std::make_unique<MoreTimeRequester>(log.log(), countingIds(), daemon.send());
    bool called = false;
    requester->ask("status_window", "screen:device", [&](auto) { called = true; });
    requester.reset();
    daemon.answer(answered(true, "late"));
    EXPECT_FALSE(called);
    EXPECT_EQ(log.eventNames(), std::vector<std::string>{"request_more_time_clicked"});
}

// The exchange through the real client: what goes on the wire and how long it may take.
TEST(MoreTimeRequesterSocketTest, SendsTheScreenTimeCommandWithASixtySecondWait) {
    testing::qtApplication();
    struct Seen {
        CompanionPipeRequest request;
        double timeout = 0;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    CompanionSocketClient client("/run/test.sock", nullptr,
                                 [&](const contracts::CompanionSocketTransport& transport,
                                     const CompanionPipeRequest& request)
                                     -> std::expected<CompanionPipeResponse,
                                                      contracts::CompanionSocketTransport::SendError> {
                                     std::lock_guard lock(mutex);
                                     seen.push_back({request, transport.timeout});
                                     return answered(true, "ok");
                                 });
    QObject receiver;
    const auto send = MoreTimeRequester::socketSend(client, &receiver);

    CompanionPipeRequest given;
    given.command = "something else";
    given.trackingKey = "screen:global";
    given.action = "dropped";
    int answers = 0;
    send(given, [&](CompanionClientResult result) {
        EXPECT_TRUE(result.has_value());
        ++answers;
    });
    given.requestedMinutes = 30;
    given.clientRequestId = "abc";
    send(given, [&](CompanionClientResult) { ++answers; });
    ASSERT_TRUE(testing::spinUntil([&] { return answers == 2; }));

    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    std::ranges::sort(seen, {}, [](const Seen& s) { return s.request.requestedMinutes.value_or(0); });
    for (const auto& s : seen) {
        EXPECT_EQ(s.request.command, "request_screen_time");
        EXPECT_EQ(s.request.trackingKey, "screen:global");
        EXPECT_EQ(s.request.action, "");
        EXPECT_EQ(s.timeout, 60.0);
    }
    EXPECT_EQ(seen[0].request.requestedMinutes, 15);
    EXPECT_EQ(seen[0].request.clientRequestId, "");
    EXPECT_EQ(seen[1].request.requestedMinutes, 30);
    EXPECT_EQ(seen[1].request.clientRequestId, "abc");
}

}  // namespace
}  // namespace norvale::agent
