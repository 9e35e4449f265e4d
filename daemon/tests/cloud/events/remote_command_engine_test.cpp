// A parent's block reaching the real policy engine through the command poll: fetched from the fake
// cloud service, written into the cached bundle, installed, told to the orchestrator, recorded and
// acknowledged.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../policy_host/policy_host_test_support.hpp"
#include "../../support/quiet_remote_sync_sink.hpp"
#include "../../support/temporary_directory.hpp"
#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/events/remote_command_poll.hpp"
#include "command_endpoints.hpp"
#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "policy_host/policy_core_host.hpp"
#include "policy_host/policy_core_library.hpp"
#include "state/json_file_policy_store.hpp"

namespace norvale::daemon {
namespace remote_command_engine_cases {

using namespace std::chrono;
using Json = contracts::coding::Json;

const contracts::Timestamp engineNow = sys_days(2026y / December / 14) + hours(10);

// Child 501 may play "game" an hour a day.
const std::string gameBundle = Json{{"schema_version", 1},
                                    {"type", "policy_bundle"},
                                    {"device_id", "dev-1"},
                                    {"policy_revision", 4},
                                    {"policy_hash", "h4"},
                                    {"child_policy_sets",
                                     {{{"subject_platform_id", "501"},
                                       {"compiled_app_rules",
                                        {{{"rule_id", "r-game"},
                                          {"tracking_key", "app:game"},
                                          {"display_name", "Game"},
                                          {"matchers", {{{"type", "process_name_equals"}, {"value", "game"}}}},
                                          {"daily_limit_minutes", 60}}}}}}}}
                                   .dump();

class ApplyRecords final : public testing::QuietRemoteSyncSink {
public:
    void writeRemoteCommandApply(const Text& type, const Text& id, const Text& result, const Text&,
                                 const std::map<std::string, std::string>& details) override {
        lines.push_back(type + "|" + id + "|" + result + "|" + details.at("tracking_key"));
    }
    std::vector<std::string> lines;
};

class AppliedIds final : public RemoteCommandAppliedSink {
public:
    void commandApplied(const std::string& commandId) override { ids.push_back(commandId); }
    std::vector<std::string> ids;
};

TEST(RemoteCommandOnTheEngine, AQueuedBlockIsCachedInstalledAndAcknowledged) {
    testing::TemporaryDirectory root;
    root.write("state/policies.json", gameBundle);
    DaemonPaths paths;
    paths.policyFile = root / "state/policies.json";
    JsonFilePolicyStore store(paths);

    LinkedPolicyCoreLibrary library;
    testing::FakeLocalTimeOffset offset;
    testing::CountingUuids uuids;
    platform::testing::FakeWallClock wallClock{engineNow};
    PolicyCoreHost host(PolicyCoreHost::Configuration{.deviceId = "dev-1", .dayResetTimeLocal = "00:00"},
                        PolicyCoreHost::Platform{.library = library, .localTimeOffset = offset, .wallClock = wallClock,
                                                 .newUuid = [&] { return uuids(); }});
    ASSERT_TRUE(host.replacePolicyBundle(gameBundle).has_value());

    fake_cloud::FakeCloudService cloud{{.clientTag = ApiBasePath::clientTag()}};
    fake_cloud::CommandEndpoints endpoints{cloud};
    cloud.acceptToken("access-1");
    platform::CurlHttpClient http;
    contracts::ApiVersionMismatchGate gate;
    TokenExchangeGate exchanges;
    ApplyRecords records;
    AppliedIds applied;
    RemoteSyncClient::Dependencies d;
    d.options.enabled = true;
    d.options.baseUrl = cloud.origin();
    d.options.deviceId = "dev-1";
    d.options.accessToken = "access-1";
    d.http = &http;
    d.apiVersionGate = &gate;
    d.tokenExchangeGate = &exchanges;
    d.userAgent = "norvale-test";
    d.diagnostics = &records;
    d.policyCoreHost = &host;
    d.localTimeOffset = &offset;
    d.refreshBackoff = RefreshBackoffEnvironment::live();
    d.refreshBackoff.now = [] { return system_clock::time_point(engineNow); };
    RemoteSyncClient client(d);
    RemoteCommandPoll poll(client, {.policyStore = &store, .appliedSink = &applied});

    endpoints.enqueue({{"command_id", "c-1"},
                       {"command_type", "block"},
                       {"payload", {{"subject_platform_id", "501"}, {"tracking_key", "app:game"}}}});
    ASSERT_TRUE(poll.pollPendingCommands().has_value());

    const auto acks = endpoints.acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].body, (Json{{"result", "applied"}, {"message", RemoteCommandApplicator::appliedMessage}}));
    EXPECT_FALSE(endpoints.pending());
    EXPECT_EQ(applied.ids, std::vector<std::string>{"c-1"});
    EXPECT_EQ(records.lines, std::vector<std::string>{"block|c-1|applied|app:game"});

    const Json cached = Json::parse(testing::TemporaryDirectory::read(paths.policyFile));
    const Json& overrides = cached["child_policy_sets"][0]["daily_overrides"];
    ASSERT_EQ(overrides.size(), 1u);
    EXPECT_EQ(overrides[0]["transaction_id"], "c-1");

    // The engine acts on the block at once.
    const auto status = host.queryStatus("501", engineNow, false);
    ASSERT_TRUE(status.has_value()) << status.error().description();
    const auto game = std::ranges::find_if(status->targets, [](const auto& t) { return t.trackingKey == "app:game"; });
    ASSERT_NE(game, status->targets.end());
    EXPECT_TRUE(game->state.starts_with("blocked")) << game->state << " " << game->reasonCode;
}

}  // namespace remote_command_engine_cases
}  // namespace norvale::daemon
