// The guidance relay: each child's list of waiting messages, the checks on the child's answer,
// the acknowledgement and what becomes of the message when it fails, and the diagnostic record.

#include "companion/companion_guidance_relay.hpp"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "companion_test_support.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "relay_test_fakes.hpp"
#include "../support/system_files.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::CompanionGuidanceMessage;
using contracts::CompanionGuidanceResponse;
using testing::FakeAcknowledger;
using testing::Json;

const contracts::Timestamp kGuidanceT0 = sys_days(2026y / March / 2) + hours(9);

CompanionGuidanceMessage message(std::string id, std::string subject = "501", int minute = 0) {
    return {.messageId = std::move(id),
            .commandId = "cmd-" + std::to_string(minute),
            .userSid = std::move(subject),
            .category = "nudge",
            .title = "Title " + std::to_string(minute),
            .body = "Body",
            .suggestedActions = {"OK", "Later"},
            .urgent = false,
            .createdAtUtc = kGuidanceT0 + minutes(minute)};
}

CompanionGuidanceResponse answer(std::string id, std::string action = "responded", std::string reply = "OK") {
    return {.messageId = std::move(id), .selectedResponse = std::move(reply), .action = std::move(action)};
}

Json json(const contracts::CompanionControlResult& result) {
    return contracts::CompanionCoding::makeEncoder().encodeJson(result).value();
}

std::vector<std::string> idsOf(const std::vector<CompanionGuidanceMessage>& messages) {
    std::vector<std::string> ids;
    for (const auto& m : messages) ids.push_back(m.messageId);
    return ids;
}

class GuidanceRelayTest : public ::testing::Test {
protected:
    std::vector<Json> records() const { return testing::payloadsOf(root / "monitor.jsonl", "companion_guidance_response"); }
    std::vector<std::string> waiting(std::string_view subject = "501") const { return idsOf(relay.active(subject)); }

    platform::testing::TemporaryFolder root;
    platform::testing::FakeWallClock clock;
    MonitorDiagnostics diagnostics{{.enabled = true, .filePath = root / "monitor.jsonl"}, clock, testing::systemFiles()};
    std::shared_ptr<FakeAcknowledger> acknowledger = std::make_shared<FakeAcknowledger>();
    std::atomic<int> rings = 0;
    CompanionGuidanceRelay relay{&diagnostics, acknowledger, [this] { ++rings; }};
};

TEST_F(GuidanceRelayTest, ADeliveryReplacesAMessageOfTheSameIdAndKeepsTheNewestTwenty) {
    relay.deliver(message("m-a", "501", 0));
    relay.deliver(message("m-b", "501", 1));
    relay.deliver(message("M-A", "501", 2));  // the same message, whatever its letter case
    relay.deliver(message("m-c", "502", 3));
    EXPECT_EQ(waiting(), (std::vector<std::string>{"m-b", "M-A"}));
    EXPECT_EQ(relay.active("501").back().title, "Title 2");
    EXPECT_EQ(waiting("502"), std::vector<std::string>{"m-c"});
    EXPECT_TRUE(relay.active("503").empty());
    EXPECT_EQ(rings, 4);  // a replacement rings as well

    for (int i = 0; i < 19; ++i) relay.deliver(message("n-" + std::to_string(i), "501", 10 + i));
    const auto ids = waiting();
    ASSERT_EQ(ids.size(), CompanionGuidanceRelay::maxMessagesPerSubject);
    EXPECT_EQ(ids.front(), "M-A");  // the oldest, "m-b", was pushed out
    EXPECT_EQ(ids.back(), "n-18");
    EXPECT_EQ(rings, 23);
}

TEST_F(GuidanceRelayTest, AnAcceptedAnswerIsAcknowledgedAndTakesTheMessageOffTheList) {
    relay.deliver(message("m-1", "501", 1));
    relay.deliver(message("m-2", "501", 2));

    const auto result = relay.respond("501", answer(" M-1\n", "  ReSpOnDeD ", "  Sure thing "));

    ASSERT_EQ(acknowledger->calls().size(), 1u);
    EXPECT_EQ(acknowledger->calls()[0].messageId, "m-1");  // the stored message's own id
    EXPECT_EQ(acknowledger->calls()[0].action, "responded");
    EXPECT_EQ(acknowledger->calls()[0].selectedResponse, "Sure thing");
    EXPECT_EQ(json(result), json(contracts::CompanionControlResult{.trackingKey = "",
                                                         .displayName = "Title 1",
                                                         .action = "guidance_response",
                                                         .targetedProcessCount = 0,
                                                         .affectedProcessCount = 0,
                                                         .succeeded = true,
                                                         .message = "Guidance response delivered to the parent.",
                                                         .outcome = std::nullopt,
                                                         .requestId = std::nullopt}));
    EXPECT_EQ(waiting(), std::vector<std::string>{"m-2"});
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0], (Json{{"user_sid", "501"},
                                  {"message_id", "m-1"},
                                  {"command_id", "cmd-1"},
                                  {"action", "responded"},
                                  {"selected_response", "Sure thing"},
                                  {"ack_status", "acknowledged"},
                                  {"status_code", 200},
                                  {"reason", nullptr},
                                  {"kept_for_retry", false}}));

    // A second answer to the same message finds nothing.
    EXPECT_EQ(relay.respond("501", answer("m-1")).message, "Guidance response refused: unknown_message.");
}

TEST_F(GuidanceRelayTest, ADismissalIsAcknowledgedWithoutAReplyButRecordsAnyTextSent) {
    relay.deliver(message("m-1"));
    relay.deliver(message("m-2"));

    EXPECT_TRUE(relay.respond("501", answer("m-1", "dismissed", "")).succeeded);
    EXPECT_TRUE(relay.respond("501", answer("m-2", "DISMISSED", " not now ")).succeeded);

    const auto calls = acknowledger->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].selectedResponse, std::nullopt);
    EXPECT_EQ(calls[1].selectedResponse, std::nullopt);
    EXPECT_EQ(records()[0]["selected_response"], nullptr);
    EXPECT_EQ(records()[1]["selected_response"], "not now");
    EXPECT_EQ(records()[1]["action"], "dismissed");
}

struct RefusalCase {
    const char* name;
    const char* subject;
    CompanionGuidanceResponse response;
    const char* reason;
    const char* recordedId;
    Json recordedReply;
};

TEST_F(GuidanceRelayTest, AnAnswerThatFailsACheckIsRefusedByTheFirstCheckItFails) {
    relay.deliver(message("m-1", "501"));
    relay.deliver(message("m-9", "502"));
    const RefusalCase cases[] = {
        {"blank id before a bad action", "501", answer(" \n ", "liked", ""), "missing_message_id", "", nullptr},
        {"an action of neither kind", "501", answer("m-1", "liked", "OK"), "unsupported_action", "m-1", "OK"},
        {"a reply of blanks", "501", answer("m-1", "responded", " \t "), "missing_selected_response", "m-1", nullptr},
        {"another child's message", "501", answer("m-9"), "unknown_message", "m-9", "OK"},
        {"an unknown child", "777", answer("m-1"), "unknown_message", "m-1", "OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = records().size();
        const auto result = relay.respond(c.subject, c.response);
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.displayName, "");
        EXPECT_EQ(result.message, std::string("Guidance response refused: ") + c.reason + ".");
        ASSERT_EQ(records().size(), before + 1);
        const Json record = records().back();
        EXPECT_EQ(record["user_sid"], c.subject);
        EXPECT_EQ(record["message_id"], c.recordedId);
        EXPECT_EQ(record["command_id"], nullptr);
        EXPECT_EQ(record["selected_response"], c.recordedReply);
        EXPECT_EQ(record["ack_status"], "refused");
        EXPECT_EQ(record["status_code"], nullptr);
        EXPECT_EQ(record["reason"], c.reason);
        EXPECT_EQ(record["kept_for_retry"], false);
    }
    EXPECT_TRUE(acknowledger->calls().empty());
    EXPECT_EQ(waiting(), std::vector<std::string>{"m-1"});
    EXPECT_EQ(waiting("502"), std::vector<std::string>{"m-9"});
}

TEST_F(GuidanceRelayTest, WithoutAnAcknowledgerTheAnswerIsKeptForAnotherTry) {
    CompanionGuidanceRelay unattached(&diagnostics, nullptr, [] {});
    unattached.deliver(message("m-1"));

    const auto result = unattached.respond("501", answer("m-1", "responded", "OK"));

    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, "Guidance response not delivered: skipped no_acknowledger.");
    EXPECT_EQ(idsOf(unattached.active("501")), std::vector<std::string>{"m-1"});
    EXPECT_EQ(records().at(0), (Json{{"user_sid", "501"},
                                     {"message_id", "m-1"},
                                     {"command_id", "cmd-0"},
                                     {"action", "responded"},
                                     {"selected_response", "OK"},
                                     {"ack_status", "skipped"},
                                     {"status_code", nullptr},
                                     {"reason", "no_acknowledger"},
                                     {"kept_for_retry", true}}));

    // Once one is attached, the child's next answer gets through.
    unattached.attach(acknowledger);
    EXPECT_TRUE(unattached.respond("501", answer("m-1")).succeeded);
    EXPECT_TRUE(unattached.active("501").empty());
}

struct AckCase {
    RemoteGuidanceAckResult ack;
    bool kept;
    const char* text;
};

TEST_F(GuidanceRelayTest, AFailedAcknowledgementPutsTheMessageBackByCreationTimeUnlessTheServiceDoesNotKnowIt) {
    const AckCase cases[] = {
        {{"rejected", 404, std::nullopt}, false, "Guidance response not delivered: rejected (HTTP 404)."},
        {{"rejected", 500, std::nullopt}, true, "Guidance response not delivered: rejected (HTTP 500)."},
        {{"failed", std::nullopt, "The request timed out."}, true,
         "Guidance response not delivered: failed The request timed out.."},
        {{"skipped", std::nullopt, "remote_disabled"}, true, "Guidance response not delivered: skipped remote_disabled."},
        {{"failed", 404, "gone"}, false, "Guidance response not delivered: failed (HTTP 404) gone."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CompanionGuidanceRelay fresh(&diagnostics, acknowledger, [] {});
        fresh.deliver(message("early", "501", 1));
        fresh.deliver(message("answered", "501", 2));
        fresh.deliver(message("later", "501", 3));
        fresh.deliver(message("earliest", "501", 0));  // arrived last, made first
        acknowledger->answer(c.ack);

        const auto result = fresh.respond("501", answer("answered"));

        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.message, c.text);
        EXPECT_EQ(result.displayName, "Title 2");
        const auto expected = c.kept ? std::vector<std::string>{"early", "answered", "later", "earliest"}
                                     : std::vector<std::string>{"early", "later", "earliest"};
        EXPECT_EQ(idsOf(fresh.active("501")), expected);
        EXPECT_EQ(records().back()["kept_for_retry"], c.kept);
        EXPECT_EQ(records().back()["ack_status"], c.ack.status);
        EXPECT_EQ(records().back()["status_code"], c.ack.statusCode ? Json(*c.ack.statusCode) : Json(nullptr));
    }
}

TEST_F(GuidanceRelayTest, AMessagePutBackGoesBeforeTheFirstLaterOneAndDoesNotRingTheDoorbell) {
    relay.deliver(message("a", "501", 5));
    relay.deliver(message("b", "501", 1));
    relay.deliver(message("c", "501", 9));
    acknowledger->answer({"rejected", 503, std::nullopt});
    const int ringsBefore = rings;

    relay.respond("501", answer("a"));

    // Not back at its old place: before "c", the first message made after it.
    EXPECT_EQ(waiting(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(rings, ringsBefore);
}

TEST_F(GuidanceRelayTest, WhileAnAcknowledgementRunsTheMessageIsNeitherShownNorAnswerableAgain) {
    relay.deliver(message("m-1", "501", 1));
    relay.deliver(message("m-2", "501", 2));
    acknowledger->gate.close();

    auto first = std::async(std::launch::async, [&] { return relay.respond("501", answer("m-1")); });
    ASSERT_TRUE(acknowledger->gate.awaitWaiting(1));

    EXPECT_EQ(waiting(), std::vector<std::string>{"m-2"});
    EXPECT_EQ(relay.respond("501", answer("m-1")).message, "Guidance response refused: unknown_message.");
    // Other work goes on meanwhile.
    relay.deliver(message("m-3", "501", 3));

    acknowledger->answer({"rejected", 500, std::nullopt});
    acknowledger->gate.open();
    EXPECT_FALSE(first.get().succeeded);
    // Put back among the messages that are there now, by its creation time.
    EXPECT_EQ(waiting(), (std::vector<std::string>{"m-1", "m-2", "m-3"}));
}

// Counts posts; fails them when told to.
class FakeWakePoster final : public platform::WakeNotificationPosting {
public:
    std::expected<void, std::error_code> post() override {
        ++posts;
        if (fail) return std::unexpected(std::make_error_code(std::errc::permission_denied));
        return {};
    }
    int posts = 0;
    bool fail = false;
};

TEST(GuidanceRelayDoorbellTest, TheWakePostDoorbellPostsTheWakeNotificationAndLogsAFailedPost) {
    platform::CapturingLogSink logs;
    platform::setDefaultLogSink(&logs);
    FakeWakePoster poster;
    CompanionGuidanceRelay relay(nullptr, nullptr, CompanionGuidanceRelay::wakePost(poster));

    relay.deliver(message("m-1"));
    poster.fail = true;
    relay.deliver(message("m-2"));
    platform::setDefaultLogSink(nullptr);

    EXPECT_EQ(poster.posts, 2);
    ASSERT_EQ(logs.messages("notifications").size(), 1u);
    EXPECT_TRUE(logs.messages("notifications")[0].starts_with("Could not wake the session agents: "));
    EXPECT_EQ(idsOf(relay.active("501")), (std::vector<std::string>{"m-1", "m-2"}));
}

}  // namespace
}  // namespace norvale::daemon
