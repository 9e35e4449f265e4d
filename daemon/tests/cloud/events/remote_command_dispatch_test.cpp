// Each parent command type through the poll to its applier, and the result and message acknowledged.

#include <gtest/gtest.h>

#include "remote_command_poll_harness.hpp"

namespace norvale::daemon {
namespace remote_command_dispatch_cases {

using namespace remote_command_poll_support;

TEST(RemoteCommandDispatch, EveryRouteOfTheDispatch) {
    const RemoteExchangeError timedOut = platform::HttpError{"timed_out", "request timed out"};
    const struct {
        const char* type;
        Json payload;
        std::function<void(CommandPollHarness&)> arrange;
        const char* result;
        std::string message;
    } cases[] = {
        {" Refresh-Policy ", Json::object(), {}, "applied", "Policy refreshed."},
        {"policy_refresh", Json::object(), [&](auto& h) { h.services.refreshFailure = timedOut; }, "failed",
         "request timed out"},
        {"REPORT_LOCAL_ACCOUNT", Json::object(), {}, "applied", "Local accounts reported: uploaded."},
        {"report_local_accounts", Json::object(), [](auto& h) { h.services.reportStatus = "skipped"; }, "skipped",
         "Local accounts reported: skipped."},
        {"report_local_accounts", Json::object(), [](auto& h) { h.services.reportStatus = "failed"; }, "skipped",
         "Local accounts reported: failed."},
        {"report-local-accounts", Json::object(),
         [](auto& h) { h.services.reportFailure = RemoteSyncError::httpStatus(500, "boom"); }, "failed",
         "Remote sync HTTP 500: boom"},
        {"Set-Usage", Json::object(), {}, "rejected", "set_usage requires subject_platform_id."},
        {"parent_guidance", {{"message_id", "m-1"}, {"subject_platform_id", "501"}}, {}, "failed",
         "No guidance relay is configured; the message cannot reach the child."},
        {"Block-Now", {{"subject_platform_id", "501"}, {"app_key", "game"}}, {}, "failed",
         "No policy store configured for remote command application."},
        {"reboot", Json::object(), {}, "ignored", "Unsupported command reboot."},
        {" Wipe-Local-State ", Json::object(), [](auto& h) { h.dependencies.localStateWiper = nullptr; }, "ignored",
         "Unsupported command  Wipe-Local-State ."},
        {"refresh_policy", Json::object(), [](auto& h) { h.pollDependencies.commandServices = nullptr; }, "ignored",
         "Unsupported command refresh_policy."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CommandPollHarness harness;
        if (c.arrange) c.arrange(harness);
        harness.enqueue("c-1", c.type, c.payload);
        ASSERT_EQ(failureText(harness.poll()), "success");
        EXPECT_EQ(harness.acks(), std::vector<std::string>{"c-1 " + std::string(c.result) + " " + c.message});
        EXPECT_EQ(harness.records.commands.size(), 1u);
        const bool applied = std::string(c.result) == "applied";
        EXPECT_EQ(harness.applied.applied, applied ? std::vector<std::string>{"c-1@0"} : std::vector<std::string>{});
        EXPECT_TRUE(harness.wiper.begun.empty());
        EXPECT_FALSE(harness.endpoints.pending());  // every result is acknowledged, not only "applied"
    }
}

TEST(RemoteCommandDispatch, AccountReportIsForcedUnderTheCommandsId) {
    CommandPollHarness harness;
    harness.enqueue("c-9", "report_local_accounts");
    ASSERT_TRUE(harness.poll().has_value());
    EXPECT_EQ(harness.services.reports, std::vector<std::string>{"command|c-9|heartbeat|0"});
}

}  // namespace remote_command_dispatch_cases
}  // namespace norvale::daemon
