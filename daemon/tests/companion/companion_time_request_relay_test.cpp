// The time-request relay: the checks and their order, one request per child, the pre-ask usage
// upload and the submission under their deadlines, the answer window, the child's texts and the
// diagnostic record. Deadlines pass on a manual time line, so no test waits for them.

#include "companion/companion_time_request_relay.hpp"

#include <future>

#include <gtest/gtest.h>

#include "../support/manual_time.hpp"
#include "../support/system_files.hpp"
#include "companion_test_support.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "relay_test_fakes.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using testing::FakeAnswerWindow;
using testing::FakeSubmitter;
using testing::Json;

const contracts::Timestamp kRelayStart = sys_days(2026y / March / 2) + hours(9);

const std::string kCreatedText15 = "Requested 15 more minutes. Waiting for a parent to approve.";
const std::string kNotConnected =
    "This Mac isn't connected to your family's Norvale yet, so your ask wasn't sent. Ask a grown-up in person.";
const std::string kNotLinked =
    "Your account isn't linked to your family's Norvale yet, so your ask wasn't sent. Ask a grown-up in person.";
const std::string kTooMany = "You already have asks waiting for an answer. Give your grown-up a little time to reply.";
const std::string kNoAnswer =
    "Norvale didn't hear back, so we can't tell if your ask was sent. Try again in a moment, or ask a grown-up in "
    "person.";
const std::string kStillSending = "Still sending your last ask…";
const std::string kCouldNotSend =
    "Norvale couldn't send your ask right now. Try again in a moment, or ask a grown-up in person.";

class TimeRequestRelayTest : public ::testing::Test {
protected:
    std::vector<Json> records() const { return testing::payloadsOf(root / "monitor.jsonl", "screen_time_request"); }

    contracts::CompanionControlResult ask(std::string_view subject, std::string_view key = "screen:device",
                                          std::optional<std::int64_t> minutes = 15,
                                          std::optional<std::string_view> clientId = "client-1") {
        return relay->request(subject, key, minutes, clientId);
    }
    std::future<contracts::CompanionControlResult> askLater(std::string subject, std::string clientId) {
        return std::async(std::launch::async, [this, subject, clientId] {
            return relay->request(subject, "screen:device", 15, clientId);
        });
    }

    platform::testing::TemporaryFolder root;
    platform::testing::FakeWallClock clock{kRelayStart};
    testing::ManualTime time;  // the deadlines' sleeps
    MonitorDiagnostics diagnostics{{.enabled = true, .filePath = root / "monitor.jsonl"}, clock, testing::systemFiles()};
    std::shared_ptr<FakeSubmitter> submitter = std::make_shared<FakeSubmitter>();
    std::shared_ptr<FakeAnswerWindow> window = std::make_shared<FakeAnswerWindow>();
    std::vector<platform::WallTime> usageUploads;
    std::unique_ptr<CompanionTimeRequestRelay> relay = std::make_unique<CompanionTimeRequestRelay>(
        &diagnostics, submitter, 45, 5, window, [this](platform::WallTime at) { usageUploads.push_back(at); }, clock,
        time);
};

struct CheckCase {
    const char* subject;
    const char* key;
    std::optional<std::int64_t> minutes;
    const char* outcome;
    const char* normalisedKey;
    const char* displayName;
    Json targetKind;
};

TEST_F(TimeRequestRelayTest, RequestsAreCheckedInOrderBeforeAnythingIsSent) {
    const CheckCase cases[] = {
        {"501", "screen:device", 0, "invalid_requested_minutes", "screen:device", "Screen Time (This Device)", "device"},
        {"501", "screen:device", 3, "invalid_requested_minutes", "screen:device", "Screen Time (This Device)", "device"},
        {"501", "screen:device", 17, "invalid_requested_minutes", "screen:device", "Screen Time (This Device)", "device"},
        {"501", "screen:device", 245, "invalid_requested_minutes", "screen:device", "Screen Time (This Device)", "device"},
        {"501", "screen:device", -5, "invalid_requested_minutes", "screen:device", "Screen Time (This Device)", "device"},
        {"501", "app:com.example.game", 15, "unsupported_target", "app:com.example.game", "Screen Time", nullptr},
        {"501", " App:Chess\n", 3, "unsupported_target", "app:chess", "Screen Time", nullptr},
        {"", "app:chess", 3, "unidentified_caller", "app:chess", "Screen Time", nullptr},
        {"", "", 15, "unidentified_caller", "screen:device", "Screen Time (This Device)", "device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.outcome) + " " + c.key);
        const auto result = ask(c.subject, c.key, c.minutes);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.trackingKey, c.normalisedKey);
        EXPECT_EQ(result.displayName, c.displayName);
        EXPECT_EQ(result.action, "request_screen_time");
        EXPECT_EQ(result.message, kCouldNotSend);
        EXPECT_EQ(result.requestId, std::nullopt);
        const Json record = records().back();
        EXPECT_EQ(record["outcome"], c.outcome);
        EXPECT_EQ(record["target_kind"], c.targetKind);
        EXPECT_EQ(record["relayed"], false);
        EXPECT_EQ(record["remote_enabled"], nullptr);
        EXPECT_EQ(record["pre_ask_usage_upload"], nullptr);
    }
    EXPECT_EQ(submitter->uploads(), 0);
    EXPECT_TRUE(submitter->submissions().empty());
}

struct AcceptedCase {
    const char* key;
    std::optional<std::int64_t> minutes;
    const char* normalisedKey;
    const char* targetKind;
    const char* displayName;
    std::int64_t sentMinutes;
};

TEST_F(TimeRequestRelayTest, AcceptedRequestsReachTheServiceWithTheNormalisedKeyAndMinutes) {
    const AcceptedCase cases[] = {
        {"screen:device", 5, "screen:device", "device", "Screen Time (This Device)", 5},
        {"screen:device", 240, "screen:device", "device", "Screen Time (This Device)", 240},
        {"screen:device", std::nullopt, "screen:device", "device", "Screen Time (This Device)", 15},
        {" \t\n", 30, "screen:device", "device", "Screen Time (This Device)", 30},
        {"  Screen:GLOBAL \n", 60, "screen:global", "global", "Screen Time", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto result = ask("501", c.key, c.minutes);
        EXPECT_EQ(result.outcome, "created");
        EXPECT_TRUE(result.succeeded);
        EXPECT_EQ(result.trackingKey, c.normalisedKey);
        EXPECT_EQ(result.displayName, c.displayName);
        EXPECT_EQ(result.requestId, "req-1");
        EXPECT_EQ(result.message,
                  "Requested " + std::to_string(c.sentMinutes) + " more minutes. Waiting for a parent to approve.");
        const auto sent = submitter->submissions().back();
        EXPECT_EQ(sent.subjectPlatformId, "501");
        EXPECT_EQ(sent.targetKind, c.targetKind);
        EXPECT_EQ(sent.trackingKey, c.normalisedKey);
        EXPECT_EQ(sent.requestedMinutes, c.sentMinutes);
    }
}

TEST_F(TimeRequestRelayTest, ACreatedRequestIsRecordedWholeAndItsTimeRoundedToTheMillisecond) {
    submitter->duringSubmission([this] { clock.advance(microseconds(2'500)); });
    const auto result = ask(" 501", "screen:device", 15, "  client-7 \n");
    EXPECT_EQ(result.outcome, "created");

    EXPECT_EQ(records().at(0), (Json{{"user_sid", " 501"},  // as received
                                     {"tracking_key", "screen:device"},
                                     {"target_kind", "device"},
                                     {"requested_minutes", 15},
                                     {"client_request_id", "client-7"},
                                     {"outcome", "created"},
                                     {"granted", false},
                                     {"remote_enabled", true},
                                     {"relayed", true},
                                     {"sent", true},
                                     {"status_code", 201},
                                     {"request_id", "req-1"},
                                     {"child_id", "child-1"},
                                     {"in_flight_client_request_id", nullptr},
                                     {"reason", nullptr},
                                     {"pre_ask_usage_upload", "completed"},
                                     {"elapsed_ms", 3}}));  // 2.5 ms, half away from zero
    EXPECT_EQ(usageUploads, std::vector<platform::WallTime>{kRelayStart});

    submitter->duringSubmission([this] { clock.advance(microseconds(1'499)); });
    ask("501", "screen:device", 15, " ");
    EXPECT_EQ(records().back()["elapsed_ms"], 1);
    EXPECT_EQ(records().back()["client_request_id"], nullptr);
}

TEST_F(TimeRequestRelayTest, WithoutASubmitterACheckedRequestIsUnavailableUntilOneIsAttached) {
    CompanionTimeRequestRelay unattached(&diagnostics, nullptr, 45, 5, window, {}, clock, time);
    EXPECT_EQ(unattached.request("501", "", 15, std::nullopt).outcome, "relay_unavailable");
    // The earlier checks still come first.
    EXPECT_EQ(unattached.request("501", "", 7, std::nullopt).outcome, "invalid_requested_minutes");
    EXPECT_EQ(records().back()["relayed"], false);

    std::vector<platform::WallTime> told;
    unattached.attach(submitter, [&](platform::WallTime at) { told.push_back(at); });
    EXPECT_EQ(unattached.request("501", "", 15, std::nullopt).outcome, "created");
    EXPECT_EQ(told.size(), 1u);
}

struct MessageCase {
    const char* outcome;
    std::optional<std::int64_t> statusCode;
    const char* reason;
    std::int64_t minutes;
    const std::string& text;
};

TEST(TimeRequestChildMessageTest, EachOutcomeGivesItsTextByTheFirstRowThatMatches) {
    const std::string oneMinute = "Requested 1 more minute. Waiting for a parent to approve.";
    const std::string twentyMinutes = "Requested 20 more minutes. Waiting for a parent to approve.";
    const MessageCase cases[] = {
        {"created", 201, "", 15, kCreatedText15},
        {"created_without_id", 202, "", 20, twentyMinutes},
        {"created", 201, "", 1, oneMinute},
        {"remote_disabled", std::nullopt, "", 15, kNotConnected},
        {"missing_base_url", std::nullopt, "", 15, kNotConnected},
        {"no_session", std::nullopt, "keychain locked", 15, kNotConnected},
        {"child_not_linked", std::nullopt, "", 15, kNotLinked},
        {"rejected", 404, "too many requests", 15, kNotLinked},
        {"rejected", 400, "Slow down: TOO MANY REQUESTS for this child", 15, kTooMany},
        {"rejected", 400, "Too Many Requests", 15, kTooMany},
        {"rejected", 400, "too many  requests", 15, kCouldNotSend},
        {"rejected", 400, "requested_minutes out of range", 15, kCouldNotSend},
        {"rejected", 429, "too many requests", 15, kCouldNotSend},
        {"rejected", 500, "", 15, kCouldNotSend},
        {"rejected", std::nullopt, "", 15, kCouldNotSend},
        {"transport_failed", std::nullopt, "connection refused", 15, kNoAnswer},
        {"timed_out", std::nullopt, "", 15, kNoAnswer},
        {"already_in_flight", std::nullopt, "", 15, kStillSending},
        {"unidentified_caller", std::nullopt, "", 15, kCouldNotSend},
        {"relay_unavailable", std::nullopt, "", 15, kCouldNotSend},
        {"something_new", 201, "", 15, kCouldNotSend},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.outcome) + " " + c.reason);
        EXPECT_EQ(CompanionTimeRequestRelay::childMessage(c.outcome, c.statusCode, c.reason, c.minutes), c.text);
    }
}

struct SubmissionCase {
    RemoteTimeRequestResult answer;
    bool succeeded;
    bool opensWindow;
    Json remoteEnabled;
    const std::string& text;
};

TEST_F(TimeRequestRelayTest, TheServicesAnswerDecidesTheResultAndOnlyACreatedRequestOpensTheWindow) {
    const SubmissionCase cases[] = {
        {{"created", 201, "req-9", "child-1", std::nullopt}, true, true, true, kCreatedText15},
        {{"created_without_id", 202, std::nullopt, "child-1", std::nullopt}, true, true, true, kCreatedText15},
        {{"rejected", 400, std::nullopt, "child-1", "TOO MANY REQUESTS"}, false, false, true, kTooMany},
        {{"rejected", 500, std::nullopt, "child-1", "oops"}, false, false, true, kCouldNotSend},
        {{"child_not_linked", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, false, false, true, kNotLinked},
        {{"transport_failed", std::nullopt, std::nullopt, "child-1", "reset"}, false, false, true, kNoAnswer},
        {{"remote_disabled", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, false, false, false, kNotConnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.outcome);
        submitter->answer(c.answer);
        const auto openingsBefore = window->openings().size();
        clock.advance(seconds(1));

        const auto result = ask("501");

        EXPECT_EQ(result.outcome, c.answer.outcome);
        EXPECT_EQ(result.succeeded, c.succeeded);
        EXPECT_EQ(result.requestId, c.answer.requestId);
        EXPECT_EQ(result.message, c.text);
        const auto openings = window->openings();
        ASSERT_EQ(openings.size(), openingsBefore + (c.opensWindow ? 1 : 0));
        if (c.opensWindow) {
            EXPECT_EQ(openings.back().requestId, c.answer.requestId);
            EXPECT_EQ(openings.back().now, clock.now());
        }
        const Json record = records().back();
        EXPECT_EQ(record["sent"], c.succeeded);
        EXPECT_EQ(record["relayed"], true);
        EXPECT_EQ(record["remote_enabled"], c.remoteEnabled);
        EXPECT_EQ(record["status_code"], c.answer.statusCode ? Json(*c.answer.statusCode) : Json(nullptr));
        EXPECT_EQ(record["child_id"], c.answer.childId ? Json(*c.answer.childId) : Json(nullptr));
        EXPECT_EQ(record["reason"], c.answer.reason ? Json(*c.answer.reason) : Json(nullptr));
    }
}

TEST_F(TimeRequestRelayTest, AFailedUsageUploadIsRecordedAndTheRequestStillGoesOut) {
    submitter->failUploads();
    const auto result = ask("501");
    EXPECT_EQ(result.outcome, "created");
    EXPECT_EQ(records().back()["pre_ask_usage_upload"], "failed");
    EXPECT_TRUE(usageUploads.empty());
    EXPECT_EQ(submitter->submissions().size(), 1u);
}

TEST_F(TimeRequestRelayTest, AChildHasOneRequestUnderWayWhileOtherChildrenAreServed) {
    submitter->holdFirstSubmissionOf("501");
    submitter->submissionGate.close();
    auto first = askLater("501", "first-id");
    ASSERT_TRUE(submitter->submissionGate.awaitWaiting(1));

    const auto second = ask("501", "screen:global", 30, "second-id");
    EXPECT_EQ(second.outcome, "already_in_flight");
    EXPECT_EQ(second.message, kStillSending);
    EXPECT_FALSE(second.succeeded);
    const Json refused = records().back();
    EXPECT_EQ(refused["in_flight_client_request_id"], "first-id");
    EXPECT_EQ(refused["client_request_id"], "second-id");
    EXPECT_EQ(refused["relayed"], false);

    EXPECT_EQ(ask("502").outcome, "created");  // another child, meanwhile

    submitter->submissionGate.open();
    EXPECT_EQ(first.get().outcome, "created");
    // The first request's turn ended with it.
    EXPECT_EQ(ask("501").outcome, "created");
    EXPECT_EQ(submitter->submissions().size(), 3u);
}

TEST_F(TimeRequestRelayTest, ARequestWithoutAClientIdHoldsTheTurnUnderAnEmptyId) {
    submitter->holdFirstSubmissionOf("501");
    submitter->submissionGate.close();
    auto first = std::async(std::launch::async, [this] { return relay->request("501", "", 15, std::nullopt); });
    ASSERT_TRUE(submitter->submissionGate.awaitWaiting(1));

    EXPECT_EQ(ask("501").outcome, "already_in_flight");
    EXPECT_EQ(records().back()["in_flight_client_request_id"], "");

    submitter->submissionGate.open();
    EXPECT_EQ(first.get().outcome, "created");
}

TEST_F(TimeRequestRelayTest, AUsageUploadPastItsDeadlineIsDroppedAndTheRequestGoesOn) {
    submitter->uploadGate.close();
    auto request = askLater("501", "client-1");
    ASSERT_TRUE(submitter->uploadGate.awaitWaiting(1));
    ASSERT_TRUE(time.awaitSleeping(1));
    time.advance(4.9);
    ASSERT_TRUE(time.awaitSleeping(1));  // not yet
    time.advance(0.1);

    const auto result = request.get();
    EXPECT_EQ(result.outcome, "created");
    EXPECT_EQ(records().back()["pre_ask_usage_upload"], "timed_out");
    EXPECT_EQ(submitter->submissions().size(), 1u);

    // The late upload ends on its own; nobody hears of it.
    submitter->uploadGate.open();
    relay.reset();
    EXPECT_TRUE(usageUploads.empty());
    EXPECT_EQ(time.sleeps().at(0), 5.0);
    EXPECT_EQ(time.sleeps().at(1), 45.0);
}

TEST_F(TimeRequestRelayTest, ASubmissionPastItsDeadlineTimesOutAndFreesTheChildsTurnAtOnce) {
    submitter->holdFirstSubmissionOf("501");
    submitter->submissionGate.close();
    auto request = askLater("501", "client-1");
    ASSERT_TRUE(submitter->submissionGate.awaitWaiting(1));
    ASSERT_TRUE(time.awaitSleeping(1));
    time.advance(45);

    const auto result = request.get();
    EXPECT_EQ(result.outcome, "timed_out");
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, kNoAnswer);
    EXPECT_EQ(result.requestId, std::nullopt);
    const Json record = records().back();
    EXPECT_EQ(record["reason"], "no answer within 45s; the API may have filed it");
    EXPECT_EQ(record["relayed"], true);
    EXPECT_EQ(record["remote_enabled"], true);
    EXPECT_EQ(record["sent"], false);
    EXPECT_EQ(record["status_code"], nullptr);
    EXPECT_TRUE(window->openings().empty());

    // The child may ask again at once, while the lost submission still runs.
    EXPECT_EQ(ask("501").outcome, "created");
    EXPECT_EQ(window->openings().size(), 1u);

    // The lost submission's answer, when it comes, changes nothing.
    submitter->submissionGate.open();
    relay.reset();
    EXPECT_EQ(window->openings().size(), 1u);
    EXPECT_EQ(records().size(), 2u);
}

TEST(DeadlineRunnerTest, ALateOperationsThreadIsJoinedOnceItEndsAndItsValueDropped) {
    testing::ManualTime time;
    testing::Gate gate;
    DeadlineRunner runner(time);

    gate.close();
    auto late = std::async(std::launch::async, [&] {
        return runner.run<int>(seconds(5), [&] {
            gate.pass();
            return 1;
        });
    });
    ASSERT_TRUE(gate.awaitWaiting(1));
    ASSERT_TRUE(time.awaitSleeping(1));
    time.advance(5);
    EXPECT_EQ(late.get(), std::nullopt);
    EXPECT_EQ(runner.threadCount(), 1u);

    gate.open();
    // Quick operations win at once, without the time moving, and ended threads are collected as
    // new ones start.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(runner.run<int>(seconds(5), [i] { return i; }), i);
    EXPECT_LE(runner.threadCount(), 2u);

    // A deadline of nothing (or less) does not wait for the operation at all.
    gate.close();
    EXPECT_EQ(runner.run<int>(seconds(-1), [&] {
        gate.pass();
        return 3;
    }), std::nullopt);
    EXPECT_EQ(time.sleeps().back(), 0.0);
    gate.open();
}

}  // namespace
}  // namespace norvale::daemon
