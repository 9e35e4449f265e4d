#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "cloud/connection/api_base_path.hpp"
#include "cloud/events/parent_guidance_command.hpp"
#include "cloud/events/remote_command_poll.hpp"
#include "cloud/events/remote_guidance.hpp"
#include "cloud/events/remote_guidance_acknowledgement.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "companion/companion_guidance_relay.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::CompanionGuidanceMessage;
using contracts::Timestamp;

const Timestamp guidanceNow = Timestamp{sys_days(year{2026} / 3 / 5)} + hours(12);

// Every message it is handed, in order.
struct CollectingGuidanceSink final : RemoteGuidanceSink {
    std::vector<CompanionGuidanceMessage> delivered;
    void deliver(CompanionGuidanceMessage message) override { delivered.push_back(std::move(message)); }
};

// "command|message|subject|category|title|actions|urgent" for each receipt written.
struct GuidanceReceiptSink final : RemoteSyncDiagnosticsSink {
    std::vector<std::string> receipts;
    void writeRemoteCommandApply(const Text&, const Text&, const Text&, const Text&,
                                 const std::map<std::string, std::string>&) override {}
    void writeRemoteTokenRefresh(const Text&, const Text&, OptionalFlag, OptionalInteger) override {}
    void writeRemoteEnrollment(const Text&, const OptionalText&, OptionalInteger, const OptionalText&, OptionalFlag,
                               OptionalInteger) override {}
    void writeRemoteGuidanceReceived(const Text& commandId, const Text& messageId, const Text& subject,
                                     const Text& category, const Text& title, std::int64_t count, bool urgent) override {
        receipts.push_back(commandId + "|" + messageId + "|" + subject + "|" + category + "|" + title + "|" +
                           std::to_string(count) + "|" + (urgent ? "true" : "false"));
    }
};

TEST(ParentGuidanceCommand, ReadsThePayload) {
    const RemoteCommandPayload payload{
        {"message_id", "  m-1\n"},  {"subject_platform_id", " 501 "}, {"category", "praise "},
        {"title", " Well done "},   {"body", ""},                     {"message", "ignored when body is there"},
        {"urgent", "TrUe"},         {"suggested_actions", R"([" Thanks ", "", "  ", 3, "OK"])"}, {"extra", "x"},
    };
    const auto parsed = ParentGuidanceCommand::parse("cmd-1", payload, guidanceNow);
    ASSERT_TRUE(std::holds_alternative<CompanionGuidanceMessage>(parsed));
    EXPECT_EQ(std::get<CompanionGuidanceMessage>(parsed),
              (CompanionGuidanceMessage{.messageId = "m-1", .commandId = "cmd-1", .userSid = "501", .category = "praise",
                                        .title = " Well done ", .body = "", .suggestedActions = {" Thanks ", "OK"},
                                        .urgent = true, .createdAtUtc = guidanceNow}));
}

TEST(ParentGuidanceCommand, FieldRules) {
    const auto read = [](RemoteCommandPayload extra) {
        extra.emplace("message_id", "m");
        extra.emplace("subject_platform_id", "501");
        return std::get<CompanionGuidanceMessage>(ParentGuidanceCommand::parse("c", extra, guidanceNow));
    };
    EXPECT_EQ(read({{"category", "   "}}).category, "nudge");
    EXPECT_EQ(read({}).category, "nudge");
    EXPECT_EQ(read({{"message", " hi "}}).body, " hi ");
    for (const char* urgent : {" true", "yes", "1", ""}) EXPECT_FALSE(read({{"urgent", urgent}}).urgent) << urgent;
    for (const char* actions : {"not json", R"({"a": "b"})", "\"text\"", "[]"}) {
        EXPECT_TRUE(read({{"suggested_actions", actions}}).suggestedActions.empty()) << actions;
    }
}

TEST(ParentGuidanceCommand, RefusalsAndRelay) {
    CollectingGuidanceSink sink;
    GuidanceReceiptSink diagnostics;
    const struct {
        RemoteCommandPayload payload;
        const char* reason;
    } refusals[] = {
        {{}, "parent_guidance requires message_id."},
        {{{"message_id", "  "}, {"subject_platform_id", "501"}}, "parent_guidance requires message_id."},
        {{{"message_id", "m"}, {"subject_platform_id", "\t"}}, "parent_guidance requires subject_platform_id."},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(applyParentGuidance({.id = "c", .type = "parent_guidance", .payload = r.payload}, &sink, &diagnostics, guidanceNow),
                  (RemoteCommandReply{"rejected", r.reason}));
    }
    EXPECT_EQ(applyParentGuidance({.id = "c", .type = "parent_guidance"}, &sink, &diagnostics, guidanceNow).result, "rejected");

    const RemoteCommandEnvelope command{.id = "cmd-2", .type = "parent_guidance",
                                       .payload = RemoteCommandPayload{{"message_id", "m-2"}, {"subject_platform_id", "501"},
                                                                       {"title", "Bed"}, {"body", "secret words"},
                                                                       {"suggested_actions", R"(["ok"])"}}};
    EXPECT_EQ(applyParentGuidance(command, nullptr, &diagnostics, guidanceNow),
              (RemoteCommandReply{"failed", "No guidance relay is configured; the message cannot reach the child."}));
    EXPECT_TRUE(diagnostics.receipts.empty());
    EXPECT_TRUE(sink.delivered.empty());

    EXPECT_EQ(applyParentGuidance(command, &sink, &diagnostics, guidanceNow),
              (RemoteCommandReply{"applied", "Parent guidance command was processed."}));
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_EQ(sink.delivered[0].body, "secret words");
    EXPECT_EQ(diagnostics.receipts, std::vector<std::string>{"cmd-2|m-2|501|nudge|Bed|1|false"});
}

// A client of the fake cloud service with a fixed device session.
struct GuidanceAckHarness {
    explicit GuidanceAckHarness(bool enabled = true, std::string baseUrl = "", RemoteGuidanceSink* sink = nullptr) {
        cloud.acceptToken("access-1");
        RemoteSyncClient::Dependencies d;
        d.options.enabled = enabled;
        d.options.baseUrl = baseUrl.empty() ? cloud.origin() : baseUrl;
        d.options.deviceId = "dev/1";
        d.options.accessToken = "access-1";
        d.http = &http;
        d.apiVersionGate = &gate;
        d.tokenExchangeGate = &exchanges;
        d.userAgent = "norvale-test";
        client = std::make_unique<RemoteSyncClient>(d);
        acknowledgement = std::make_shared<RemoteGuidanceAcknowledgement>(*client);
        poll = std::make_unique<RemoteCommandPoll>(*client, RemoteCommandPoll::Dependencies{.guidanceSink = sink});
    }

    fake_cloud::FakeCloudService cloud{{.clientTag = ApiBasePath::clientTag()}};
    platform::CurlHttpClient http;
    contracts::ApiVersionMismatchGate gate;
    TokenExchangeGate exchanges;
    std::unique_ptr<RemoteSyncClient> client;
    std::shared_ptr<RemoteGuidanceAcknowledgement> acknowledgement;
    std::unique_ptr<RemoteCommandPoll> poll;
};

constexpr const char* ackRoute = "v1/devices/{device}/guidance/{message}/ack";

TEST(GuidanceAcknowledgement, OutcomesByAnswer) {
    const struct {
        long status;
        RemoteGuidanceAckResult result;
    } cases[] = {
        {204, {.status = "acknowledged", .statusCode = 204, .reason = std::nullopt}},
        {200, {.status = "acknowledged", .statusCode = 200, .reason = std::nullopt}},
        {404, {.status = "rejected", .statusCode = 404, .reason = std::nullopt}},
        {500, {.status = "rejected", .statusCode = 500, .reason = std::nullopt}},
    };
    for (const auto& c : cases) {
        GuidanceAckHarness harness;
        harness.cloud.route("POST", ackRoute,
                            [status = c.status](const auto&) { return fake_cloud::Behaviour::json(status, ""); });
        EXPECT_EQ(harness.acknowledgement->acknowledgeGuidance("m-1", "responded", "Thanks"), c.result) << c.status;
        const auto requests = harness.cloud.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].endpoint, "v1/devices/dev%2F1/guidance/m-1/ack");
        EXPECT_EQ(requests[0].body, R"({"action":"responded","selected_response":"Thanks"})");
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
    }
}

TEST(GuidanceAcknowledgement, BodyAndPathOfADismissal) {
    GuidanceAckHarness harness;
    harness.cloud.route("POST", ackRoute, [](const auto&) { return fake_cloud::Behaviour::json(204, ""); });
    EXPECT_EQ(harness.acknowledgement->acknowledgeGuidance("a/b", "dismissed", std::nullopt).status, "acknowledged");
    const auto requests = harness.cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].endpoint, "v1/devices/dev%2F1/guidance/a%2Fb/ack");
    EXPECT_EQ(requests[0].body, R"({"action":"dismissed","selected_response":null})");
}

TEST(GuidanceAcknowledgement, NothingSentWhenItCannotBe) {
    {
        GuidanceAckHarness off(/*enabled=*/false);
        EXPECT_EQ(off.acknowledgement->acknowledgeGuidance("m", "dismissed", std::nullopt),
                  (RemoteGuidanceAckResult{.status = "skipped", .statusCode = std::nullopt, .reason = "remote_disabled"}));
        EXPECT_TRUE(off.cloud.requests().empty());
    }
    for (const char* id : {".", "..", ""}) {
        GuidanceAckHarness harness;
        EXPECT_EQ(harness.acknowledgement->acknowledgeGuidance(id, "dismissed", std::nullopt),
                  (RemoteGuidanceAckResult{.status = "failed", .statusCode = std::nullopt, .reason = "invalid_message_id"}))
            << id;
        EXPECT_TRUE(harness.cloud.requests().empty());
    }
}

TEST(GuidanceAcknowledgement, RefusedConnectionFails) {
    // Nothing listens on port 1 of this machine.
    GuidanceAckHarness harness(true, "http://127.0.0.1:1");
    const auto result = harness.acknowledgement->acknowledgeGuidance("m", "dismissed", std::nullopt);
    EXPECT_EQ(result.status, "failed");
    EXPECT_FALSE(result.statusCode.has_value());
    EXPECT_FALSE(result.reason.value_or("").empty());
}

// The relay acknowledges one answer through the client while the command poll hands it the next
// message: neither may wait for the other. The service answers only once the delivery is through.
TEST(GuidanceAcknowledgement, DeliveryDuringAnAcknowledgementFinishes) {
    CompanionGuidanceRelay relay(nullptr, nullptr, [] {});
    GuidanceAckHarness harness(true, "", &relay);
    relay.attach(harness.acknowledgement);
    relay.deliver({.messageId = "m-1", .userSid = "501", .createdAtUtc = guidanceNow});

    std::promise<void> ackArrived;
    auto ackArrivedFuture = ackArrived.get_future();
    std::promise<void> delivered;
    auto deliveredFuture = delivered.get_future().share();
    harness.cloud.route("POST", ackRoute, [&ackArrived, deliveredFuture](const fake_cloud::RecordedRequest&) {
        ackArrived.set_value();
        // A generous guard so a deadlock fails the test instead of hanging it.
        const bool through = deliveredFuture.wait_for(seconds(30)) == std::future_status::ready;
        return fake_cloud::Behaviour::json(through ? 204 : 503, "");
    });

    auto answering = std::async(std::launch::async, [&] {
        return relay.respond("501", {.messageId = "m-1", .selectedResponse = "", .action = "dismissed"});
    });
    ASSERT_EQ(ackArrivedFuture.wait_for(seconds(30)), std::future_status::ready);
    const RemoteCommandEnvelope next{.id = "cmd-3", .type = "parent_guidance",
                                     .payload = RemoteCommandPayload{{"message_id", "m-2"}, {"subject_platform_id", "501"}}};
    EXPECT_EQ(harness.poll->applyParentGuidance(next).result, "applied");
    delivered.set_value();

    EXPECT_TRUE(answering.get().succeeded);
    const auto waiting = relay.active("501");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].messageId, "m-2");
}

}  // namespace
}  // namespace norvale::daemon
