// A usage report built from the real policy engine's status and export, for a child who used an
// app, read back from the JSON text the service would receive.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../policy_host/policy_host_test_support.hpp"
#include "cloud/sync/remote_usage_snapshot_mapper.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "policy_host/policy_core_host.hpp"
#include "policy_host/policy_core_library.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using Json = contracts::coding::Json;

const contracts::Timestamp kUsageNoon = sys_days(2024y / July / 15) + hours(12);

// Child 501 may play "game" ten minutes a day, within the group "Games" and a screen-time limit.
const std::string kUsageBundle = Json{{"schema_version", 1},
                                      {"type", "policy_bundle"},
                                      {"device_id", "device-1"},
                                      {"policy_revision", 4},
                                      {"policy_hash", "h4"},
                                      {"child_policy_sets",
                                       {{{"subject_platform_id", "501"},
                                         {"screen_time_policy", {{"device_daily_limit_minutes", 600}}},
                                         {"compiled_app_rules",
                                          {{{"rule_id", "r-game"},
                                            {"tracking_key", "app:game"},
                                            {"display_name", "Game"},
                                            {"matchers", {{{"type", "process_name_equals"}, {"value", "game"}}}},
                                            {"allowed_path_prefixes", {"/opt/game"}},
                                            {"group_tracking_key", "group:games"},
                                            {"group_display_name", "Games"},
                                            {"group_daily_limit_minutes", 300},
                                            {"daily_limit_minutes", 10}}}}}}}}
                                     .dump();

class RemoteUsageReportEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto installed = host->replacePolicyBundle(kUsageBundle);
        ASSERT_TRUE(installed.has_value()) << installed.error().description();
        const PolicyCoreProcessStartedPayload started{.subjectPlatformId = "501",
                                                      .processId = 101,
                                                      .processStartedAtUtc = kUsageNoon,
                                                      .rawProcessName = "game",
                                                      .normalizedPath = "/opt/game/game",
                                                      .pathPresent = true};
        const auto submitted = host->submitEvent("process_started", "process_start", kUsageNoon, started);
        ASSERT_TRUE(submitted.has_value()) << submitted.error().description();
        const auto inFront = host->submitEvent("foreground_app_changed", "activity_probe", kUsageNoon,
                                               PolicyCoreForegroundAppChangedPayload{.subjectPlatformId = "501",
                                                                                     .processId = 101});
        ASSERT_TRUE(inFront.has_value()) << inFront.error().description();
        const auto ticked = host->tick("quota_check", reportAt);
        ASSERT_TRUE(ticked.has_value()) << ticked.error().description();
    }

    LinkedPolicyCoreLibrary library;
    testing::FakeLocalTimeOffset offset;
    testing::CountingUuids uuids;
    platform::testing::FakeWallClock clock{kUsageNoon};
    const contracts::Timestamp reportAt = kUsageNoon + minutes(4);
    std::unique_ptr<PolicyCoreHost> host = std::make_unique<PolicyCoreHost>(
        PolicyCoreHost::Configuration{.deviceId = "device-1", .dayResetTimeLocal = "00:00",
                                      .warningThresholdSeconds = {420, 600}},
        PolicyCoreHost::Platform{
            .library = library, .localTimeOffset = offset, .wallClock = clock, .newUuid = [this] { return uuids(); }});
};

const Json* byKey(const Json& list, const std::string& key) {
    const auto found = std::ranges::find_if(list, [&](const Json& e) { return e.at("tracking_key") == key; });
    return found == list.end() ? nullptr : &*found;
}

TEST_F(RemoteUsageReportEngineTest, TheReportReadsBackWithTheEnginesValues) {
    const auto status = host->queryStatus("501", reportAt, true);
    ASSERT_TRUE(status.has_value()) << status.error().description();
    const auto exported = host->exportSnapshot();
    ASSERT_TRUE(exported.has_value()) << exported.error().description();
    const Json snapshot = Json::parse(*exported);

    const auto report =
        RemoteUsageSnapshotMapper::buildReport("501", "2024-07-15", reportAt, *status, snapshot, std::nullopt);
    const auto text = contracts::coding::Encoder(contracts::coding::Style{}).encode(report);
    ASSERT_TRUE(text.has_value());
    const Json sent = Json::parse(*text);

    EXPECT_EQ(sent.at("child_platform_id"), "501");
    EXPECT_EQ(sent.at("usage_date"), "2024-07-15");
    EXPECT_EQ(sent.at("policy_revision"), 4);
    EXPECT_EQ(sent.at("policy_revision"), status->policyRevision);
    EXPECT_EQ(sent.at("generated_at"), "2024-07-15T12:04:00Z");
    EXPECT_EQ(sent.at("report_id"), "monitor-501-20240715T120400Z");
    EXPECT_FALSE(sent.contains("runtime_session_id"));

    // Every engine target, with its verdict, in the remaining-time list; the usage of those of a
    // reported kind in "targets".
    const Json& remaining = sent.at("status").at("remaining_time_snapshot").at("targets");
    ASSERT_EQ(remaining.size(), status->targets.size());
    for (std::size_t i = 0; i < status->targets.size(); ++i) {
        const auto& engine = status->targets[i];
        SCOPED_TRACE(engine.trackingKey);
        EXPECT_EQ(remaining[i].at("tracking_key"), engine.trackingKey);
        EXPECT_EQ(remaining[i].at("target_kind"), engine.targetKind);
        EXPECT_EQ(remaining[i].at("state"), engine.state);
        EXPECT_EQ(remaining[i].at("reason_code"), engine.reasonCode);
        EXPECT_EQ(remaining[i].at("daily_limit_seconds"), engine.dailyLimitSeconds);
        EXPECT_EQ(remaining[i].at("remaining_seconds"), engine.remainingSeconds);
        EXPECT_EQ(remaining[i].at("billable_seconds"), engine.usage.billableSeconds);
        EXPECT_EQ(remaining[i].at("active_runtime_count"), engine.activeRuntimeCount);
        EXPECT_EQ(remaining[i].at("active_runtime_ids"), Json(engine.activeRuntimeIds.value_or(std::vector<std::int64_t>{})));
        if (engine.targetKind == "category") continue;
        const Json* usage = byKey(sent.at("targets"), engine.trackingKey);
        ASSERT_NE(usage, nullptr);
        EXPECT_EQ(usage->at("foreground_seconds"), engine.usage.total.foregroundSeconds);
        EXPECT_EQ(usage->at("background_seconds"), engine.usage.total.backgroundSeconds);
        EXPECT_EQ(usage->at("idle_seconds"), engine.usage.total.idleSeconds);
        EXPECT_EQ(usage->at("billable_seconds"), engine.usage.billableSeconds);
    }

    // Four minutes of play, six left of the app's ten, and the game running in front.
    const Json* game = byKey(sent.at("targets"), "app:game");
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->at("target_kind"), "app");
    EXPECT_EQ(game->at("foreground_seconds"), 240);
    const Json* gameStatus = byKey(remaining, "app:game");
    ASSERT_NE(gameStatus, nullptr);
    EXPECT_EQ(gameStatus->at("remaining_seconds"), 360);
    EXPECT_EQ(gameStatus->at("active_runtime_ids"), Json::array({101}));
    EXPECT_NE(byKey(sent.at("status").at("active_targets"), "app:game"), nullptr);
    const Json& front = sent.at("status").at("active_foreground_process");
    EXPECT_EQ(front.at("process_id"), 101);
    EXPECT_EQ(front.at("raw_process_name"), "game");
    EXPECT_EQ(front.at("tracking_key"), "app:game");

    // The warnings the engine gave the child today, each with the app's kind, name and time left.
    Json expectedWarnings = Json::array();
    for (const auto& entry : snapshot.at("warning_state")) {
        if (entry.at("subject_platform_id") != "501" || entry.at("usage_date") != "2024-07-15") continue;
        const Json* target = byKey(remaining, entry.at("tracking_key").get<std::string>());
        ASSERT_NE(target, nullptr);
        expectedWarnings.push_back({{"target_kind", target->at("target_kind")},
                                    {"tracking_key", entry.at("tracking_key")},
                                    {"display_name", target->at("display_name")},
                                    {"usage_date", "2024-07-15"},
                                    {"threshold_seconds", entry.at("threshold_seconds")},
                                    {"remaining_seconds", target->at("remaining_seconds")}});
    }
    EXPECT_EQ(sent.at("status").at("warnings"), expectedWarnings);
    EXPECT_EQ(expectedWarnings.size(), 2u) << snapshot.at("warning_state").dump();
}

}  // namespace
}  // namespace norvale::daemon
