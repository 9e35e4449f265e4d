#include "safari_extension/lumisk_relay.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "safari_extension/safari_web_extension_handler.hpp"

namespace norvale::browser::lumisk_relay_test {
namespace {

using Json = contracts::coding::Json;

// Answers every request at once with the reply the test set, and keeps what was sent.
class FakeClient final : public LumiskMRClient {
public:
    explicit FakeClient(std::optional<std::string> reply) : reply_(std::move(reply)) {}
    void send(std::string requestJSON, Completion completion) override {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back(std::move(requestJSON));
        }
        completion(reply_);
    }
    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    const std::optional<std::string> reply_;
    mutable std::mutex mutex_;
    std::vector<std::string> sent_;
};

std::string response(const Json& webVerdicts, std::string_view error = "") {
    return contracts::coding::dumpCompact(Json{{"service_name", "Norvale.Vantor.MR"},
                                               {"service_status", "Running"},
                                               {"generated_at_utc", "2026-03-02T09:00:00.000Z"},
                                               {"statuses", Json::array()},
                                               {"notifications", Json::array()},
                                               {"watched_apps", Json::array()},
                                               {"path_permission_requests", Json::array()},
                                               {"unknown_app_candidates", Json::array()},
                                               {"web_verdicts", webVerdicts},
                                               {"error", error}});
}

Json verdict(std::string_view host, std::string_view action) {
    return {{"host", host}, {"tracking_key", std::string("web:") + std::string(host)}, {"action", action},
            {"message", "m"}, {"decision_id", "d-" + std::string(host)}};
}

Json empty() { return Json{{"messages", Json::array()}}; }

const Json visitFrame = {{"type", "web_visit"}, {"host", "Example.COM"}, {"tab_id", 4}};

TEST(LumiskRelayTest, EachMessageEndsInOneReplyWithItsOutcomeAndLogLine) {
    const Json refusedActivity = {{"type", "web_activity"}, {"pools", Json::array({{{"host", "a.example"}}})}};
    struct Case {
        const char* name;
        Json frame;
        std::optional<std::string> answer;  // what the daemon's side gives back
        std::optional<std::string> sentCommand;  // none: nothing is sent
        Json reply;
        LumiskRelayOutcome outcome;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {"no message", Json(), response(Json::array()), std::nullopt, empty(), LumiskRelayOutcome::ignored, {}},
        {"not an object", Json::array({1}), response(Json::array()), std::nullopt, empty(), LumiskRelayOutcome::ignored, {}},
        {"unknown type", Json{{"type", "ping"}}, response(Json::array()), std::nullopt, empty(),
         LumiskRelayOutcome::ignored, {}},
        {"a visit without its host", Json{{"type", "web_visit"}}, response(Json::array()), std::nullopt, empty(),
         LumiskRelayOutcome::ignored, {}},
        {"a visit with two verdicts", visitFrame,
         response(Json::array({verdict("example.com", "web_warn"), verdict("example.com", "web_soft_block")})),
         "web_visit",
         Json{{"messages",
               Json::array({{{"type", "verdict"}, {"host", "example.com"}, {"tracking_key", "web:example.com"},
                             {"action", "web_warn"}, {"message", "m"}, {"decision_id", "d-example.com"}},
                            {{"type", "verdict"}, {"host", "example.com"}, {"tracking_key", "web:example.com"},
                             {"action", "web_soft_block"}, {"message", "m"}, {"decision_id", "d-example.com"}}})}},
         LumiskRelayOutcome::delivered, {}},
        {"activity the daemon refuses", refusedActivity,
         response(Json::array(), "command not allowed over Lumisk XPC: web_activity"), "web_activity", empty(),
         LumiskRelayOutcome::delivered,
         {"mr_error command=web_activity error=command not allowed over Lumisk XPC: web_activity"}},
        {"no answer", visitFrame, std::nullopt, "web_visit", empty(), LumiskRelayOutcome::mrUnreachable,
         {"mr_unreachable command=web_visit"}},
        {"zero bytes", visitFrame, "", "web_visit", empty(), LumiskRelayOutcome::undecodable,
         {"mr_reply_undecodable command=web_visit bytes=0"}},
        {"not a response", visitFrame, "{\"messages\":[]}", "web_visit", empty(), LumiskRelayOutcome::undecodable,
         {"mr_reply_undecodable command=web_visit bytes=15"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClient client(c.answer);
        platform::CapturingLogSink logs;
        const LumiskRelay relay(client, &logs);
        std::vector<std::pair<Json, LumiskRelayOutcome>> completions;
        relay.relay(c.frame, [&](Json reply, LumiskRelayOutcome outcome) { completions.emplace_back(reply, outcome); });
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0].first, c.reply);
        EXPECT_EQ(rawValue(completions[0].second), rawValue(c.outcome));
        EXPECT_EQ(logs.messages("relay"), c.log);
        for (const auto& line : logs.lines()) {
            EXPECT_EQ(line.subsystem, "com.norvale.lumisk.safari");
            EXPECT_EQ(line.level, platform::LogLevel::error);
        }
        const auto sent = client.sent();
        ASSERT_EQ(sent.size(), c.sentCommand ? 1u : 0u);
        if (c.sentCommand) {
            EXPECT_EQ(Json::parse(sent[0])["command"], *c.sentCommand);
            EXPECT_FALSE(sent[0].ends_with('\n'));
        }
    }
}

TEST(LumiskRelayTest, AHelloWithoutBrowserIsSafarisLiveness) {
    FakeClient client(response(Json::array()));
    const LumiskRelay relay(client);
    relay.relay(Json{{"type", "hello"}, {"extension_version", "1.4.0"}}, [](Json, LumiskRelayOutcome) {});
    ASSERT_EQ(client.sent().size(), 1u);
    const Json sent = Json::parse(client.sent()[0]);
    EXPECT_EQ(sent["command"], "lumisk_liveness");
    EXPECT_EQ(sent["lumisk_liveness"]["kind"], "hello");
    EXPECT_EQ(sent["lumisk_liveness"]["browser"], "safari");
    EXPECT_EQ(sent["lumisk_liveness"]["extension_version"], "1.4.0");
}

// A request of the extension's runtime that records how it was completed.
class RecordingContext final : public ExtensionContext {
public:
    explicit RecordingContext(std::vector<ExtensionItem> items) : items_(std::move(items)) {}
    std::vector<ExtensionItem> inputItems() const override { return items_; }
    void completeRequest(std::vector<ExtensionItem> items) override { completions.push_back(std::move(items)); }
    std::vector<std::vector<ExtensionItem>> completions;

private:
    std::vector<ExtensionItem> items_;
};

TEST(SafariWebExtensionHandlerTest, EveryRequestCompletesOnceWithOneItemHoldingTheReply) {
    const Json withVerdict = Json{{"messages", Json::array({{{"type", "verdict"}, {"host", "example.com"},
                                                             {"tracking_key", "web:example.com"}, {"action", "web_warn"},
                                                             {"message", "m"}, {"decision_id", "d-example.com"}}})}};
    struct Case {
        const char* name;
        std::vector<ExtensionItem> items;
        bool sent;
        Json reply;
    };
    const std::vector<Case> cases = {
        {"no input item", {}, false, empty()},
        {"no user info", {ExtensionItem{}}, false, empty()},
        {"user info that is no dictionary", {ExtensionItem{.userInfo = Json("message")}}, false, empty()},
        {"no message in it", {ExtensionItem{.userInfo = Json{{"other", visitFrame}}}}, false, empty()},
        {"a visit", {ExtensionItem{.userInfo = Json{{"message", visitFrame}}}}, true, withVerdict},
        {"only the first item counts",
         {ExtensionItem{}, ExtensionItem{.userInfo = Json{{"message", visitFrame}}}}, false, empty()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClient client(response(Json::array({verdict("example.com", "web_warn")})));
        const LumiskRelay relay(client);
        const SafariWebExtensionHandler handler(relay);
        auto context = std::make_shared<RecordingContext>(c.items);
        handler.beginRequest(context);
        EXPECT_EQ(client.sent().size(), c.sent ? 1u : 0u);
        ASSERT_EQ(context->completions.size(), 1u);
        ASSERT_EQ(context->completions[0].size(), 1u);
        EXPECT_EQ(context->completions[0][0].userInfo, (Json{{"message", c.reply}}));
    }
}

}  // namespace
}  // namespace norvale::browser::lumisk_relay_test
