// The parent command poll against the fake cloud service: the fetch, answers that list nothing, and
// every way the poll fails before a command is carried out.

#include <gtest/gtest.h>

#include "remote_command_poll_harness.hpp"

namespace norvale::daemon {
namespace remote_command_poll_cases {

using namespace remote_command_poll_support;

TEST(RemoteCommandPoll, FetchLimitIsBoundedAndTheDeviceIsOneSegment) {
    const struct {
        std::int64_t configured;
        const char* sent;
    } cases[] = {{0, "1"}, {-3, "1"}, {1, "1"}, {50, "50"}, {100, "100"}, {101, "100"}, {500, "100"}};
    for (const auto& c : cases) {
        CommandPollHarness harness;
        harness.dependencies.options.commandFetchLimit = c.configured;
        ASSERT_TRUE(harness.poll().has_value()) << c.configured;
        const auto requests = harness.cloud.requests();
        ASSERT_EQ(requests.size(), 1u) << c.configured;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target.substr(requests[0].target.find("v1/")),
                  std::string("v1/devices/dev%2F1/commands?limit=") + c.sent);
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
    }
}

TEST(RemoteCommandPoll, AnswersOfAnotherShapeDoNothing) {
    for (const char* body : {"[]", "{}", R"({"commands": {}})", R"({"commands": [1]})",
                             R"({"commands": [{"command_id": "c", "command_type": "reboot"}, "x"]})",
                             R"({"commands": []})", R"("commands")", "null"}) {
        CommandPollHarness harness;
        harness.endpoints.answerNextFetch(Behaviour::json(200, body));
        EXPECT_EQ(failureText(harness.poll()), "success") << body;
        EXPECT_EQ(harness.cloud.requests().size(), 1u) << body;
        EXPECT_TRUE(harness.records.commands.empty()) << body;
    }
}

TEST(RemoteCommandPoll, FailuresBeforeAnyCommand) {
    const struct {
        const char* name;
        std::function<void(CommandPollHarness&)> arrange;
        std::string failure;  // exact, or the start of the text when it ends with "..."
        std::size_t requests;
    } cases[] = {
        {"sync off", [](auto& h) { h.dependencies.options.enabled = false; }, "Remote sync is disabled.", 0},
        {"no base address", [](auto& h) { h.dependencies.options.baseUrl = "  "; },
         "Remote sync base URL is not configured.", 0},
        {"no session", [](auto& h) { h.dependencies.options.accessToken.clear(); },
         "No remote device session is available.", 0},
        {"503", [](auto& h) { h.endpoints.answerNextFetch(Behaviour::json(503, "down for maintenance")); },
         "Remote sync HTTP 503: down for maintenance", 1},
        {"404 with bytes that are not UTF-8", [](auto& h) { h.endpoints.answerNextFetch(Behaviour::json(404, "\xFF\xFE")); },
         "Remote sync HTTP 404: ", 1},
        {"not JSON", [](auto& h) { h.endpoints.answerNextFetch(Behaviour::json(200, "<html>busy</html>")); },
         "Remote sync decode failed: ...", 1},
        {"connection dropped", [](auto& h) { h.endpoints.answerNextFetch(Behaviour::dropping()); }, "...", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandPollHarness harness;
        c.arrange(harness);
        harness.enqueue("c-1", "refresh_policy");
        const auto outcome = harness.poll();
        ASSERT_FALSE(outcome.has_value());
        const std::string text = message(outcome.error());
        if (c.failure.ends_with("...")) {
            EXPECT_TRUE(text.starts_with(c.failure.substr(0, c.failure.size() - 3))) << text;
            EXPECT_GT(text.size(), c.failure.size() - 3) << text;
        } else {
            EXPECT_EQ(text, c.failure);
        }
        EXPECT_EQ(harness.cloud.requests().size(), c.requests);
        EXPECT_EQ(harness.services.refreshes, 0);
        EXPECT_TRUE(harness.endpoints.pending());
    }
}

}  // namespace remote_command_poll_cases
}  // namespace norvale::daemon
