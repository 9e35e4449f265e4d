// The fake cloud executable's scenario file: what it stages, and a clear error for a file that
// would quietly stage something else.

#include "fake_cloud_scenario.hpp"

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::fake_cloud {
namespace scenario_cases {

using Json = nlohmann::json;

TEST(FakeCloudScenarioTest, AWholeScenarioIsReadWithTheBundleFromItsFolder) {
    const platform::testing::TemporaryFolder folder;
    folder.write("policies.json", R"({"type": "policy_bundle", "child_policy_sets": []})");
    const auto file = folder.write("scenario.json", R"({
        "client_tag": "nvt-mr-m-9.9",
        "pairing": {"codes": ["482-913"], "statuses": ["pending", "approved"]},
        "enrollment_codes": ["E1"],
        "tokens": ["T1", "T2"],
        "policy": {"revision": 4, "bundle_file": "policies.json", "hash": "sha256:x"},
        "failures": [{"method": "POST", "endpoint": "v1/devices/{id}/usage", "status": 500, "times": 2},
                     {"method": "POST", "endpoint": "v1/device-auth/token", "drop": true}],
        "commands": [{"command_id": "c1"}],
        "token_lifetimes": {"access_seconds": 90}
    })");

    const auto scenario = FakeCloudScenario::read(file);
    ASSERT_TRUE(scenario) << scenario.error();
    EXPECT_EQ(scenario->clientTag, "nvt-mr-m-9.9");
    EXPECT_EQ(scenario->pairingCodes, std::vector<std::string>{"482-913"});
    EXPECT_EQ(scenario->pairingStatuses, (std::vector<std::string>{"pending", "approved"}));
    EXPECT_EQ(scenario->enrollmentCodes, std::vector<std::string>{"E1"});
    EXPECT_EQ(scenario->tokens, (std::vector<std::string>{"T1", "T2"}));
    ASSERT_TRUE(scenario->policy);
    EXPECT_EQ(scenario->policy->revision, 4);
    EXPECT_EQ(scenario->policy->bundle, Json::parse(R"({"type": "policy_bundle", "child_policy_sets": []})"));
    EXPECT_EQ(scenario->policy->hash, "sha256:x");
    EXPECT_EQ(scenario->policy->updatedAt, "2026-12-01T08:00:00Z");
    ASSERT_EQ(scenario->failures.size(), 2u);
    EXPECT_EQ(scenario->failures[0].endpoint, "v1/devices/{id}/usage");
    EXPECT_EQ(scenario->failures[0].behaviour.kind, Behaviour::Kind::answer);
    EXPECT_EQ(scenario->failures[0].behaviour.status, 500);
    EXPECT_EQ(scenario->failures[0].times, 2);
    EXPECT_EQ(scenario->failures[1].behaviour.kind, Behaviour::Kind::drop);
    EXPECT_EQ(scenario->failures[1].times, 1);
    ASSERT_EQ(scenario->commands.size(), 1u);
    EXPECT_EQ(scenario->commands[0]["command_id"], "c1");
    EXPECT_EQ(scenario->accessTokenSeconds, 90);
    EXPECT_EQ(scenario->refreshTokenSeconds, std::nullopt);

    const auto empty = FakeCloudScenario::parse("{}", folder.path());
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_FALSE(empty->policy);
    EXPECT_FALSE(empty->clientTag);
}

TEST(FakeCloudScenarioTest, AMistakeIsAnErrorNamingIt) {
    const platform::testing::TemporaryFolder folder;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", "the scenario is no JSON object"},
        {R"({"pairng": {}})", "unknown member \"pairng\" in the scenario"},
        {R"({"pairing": {"codes": [7]}})", "\"codes\" in \"pairing\" holds something other than a non-empty text"},
        {R"({"tokens": "T1"})", "\"tokens\" in the scenario is not a list"},
        {R"({"policy": {"revision": 1}})", "\"policy\" needs exactly one of \"bundle\" and \"bundle_file\""},
        {R"({"policy": {"bundle": {}, "bundle_file": "p.json"}})",
         "\"policy\" needs exactly one of \"bundle\" and \"bundle_file\""},
        {R"({"policy": {"bundle": []}})", "the bundle of \"policy\" is not an object"},
        {R"({"policy": {"bundle_file": "missing.json"}})", "cannot read " + (folder / "missing.json").string()},
        {R"({"failures": [{"method": "POST", "endpoint": "v1/x"}]})",
         "\"failures\" entry 1 needs either a \"status\" or \"drop\": true"},
        {R"({"failures": [{"method": "POST", "endpoint": "v1/x", "status": 42}]})",
         "\"status\" in \"failures\" entry 1 is not an HTTP status"},
        {R"({"failures": [{"method": "POST", "endpoint": "v1/x", "status": 500, "times": 0}]})",
         "\"times\" in \"failures\" entry 1 is not a whole number of at least 1"},
        {R"({"failures": [{"endpoint": "v1/x", "status": 500}]})",
         "\"failures\" entry 1 needs a \"method\" and an \"endpoint\""},
        {R"({"token_lifetimes": {"access_seconds": 0}})",
         "\"access_seconds\" in \"token_lifetimes\" is not a whole number of at least 1"},
        {R"({"token_lifetimes": {"access": 60}})", "unknown member \"access\" in \"token_lifetimes\""},
    };
    for (const auto& [text, message] : cases) {
        const auto scenario = FakeCloudScenario::parse(text, folder.path());
        ASSERT_FALSE(scenario) << text;
        EXPECT_EQ(scenario.error(), message) << text;
    }
}

}  // namespace scenario_cases
}  // namespace norvale::fake_cloud
