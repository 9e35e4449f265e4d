// The host's handling of every answer of the C interface, against a scripted library.

#include "policy_host/policy_core_host.hpp"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_policy_core_library.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/random_uuid.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "policy_host_test_support.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakePolicyCoreLibrary;
using Json = contracts::coding::Json;

const contracts::Timestamp kMay1 = sys_days(2024y / May / 1) + hours(7) + minutes(5) + seconds(9) + milliseconds(42);

Json parsed(const std::string& text) { return *contracts::coding::parseJson(text); }

const std::string kErrorDocument =
    R"({"schema_version":1,"type":"error","error_code":"invalid_event_payload","message":"bad","retryable":false})";

class PolicyCoreHostTest : public ::testing::Test {
protected:
    PolicyCoreHost& host() {
        if (!host_) {
            host_.emplace(PolicyCoreHost::Configuration{.deviceId = "device-1",
                                                        .dayResetTimeLocal = "04:00",
                                                        .warningThresholdSeconds = {600, 300},
                                                        .leaseDurationSeconds = 120},
                          PolicyCoreHost::Platform{.library = library,
                                                   .localTimeOffset = offset,
                                                   .wallClock = clock,
                                                   .newUuid = [this] { return uuids(); }});
        }
        return *host_;
    }
    void release() { host_.reset(); }

    void expectAllBuffersFreed() const {
        EXPECT_EQ(library.buffersNotFreed(), 0u);
        EXPECT_THAT(library.faults(), IsEmpty());
    }

    FakePolicyCoreLibrary library;
    testing::FakeLocalTimeOffset offset{-12652};  // St. John's local mean time: -3:30:52
    platform::testing::FakeWallClock clock{sys_days(2025y / January / 2)};
    testing::CountingUuids uuids;
    std::optional<PolicyCoreHost> host_;
};

TEST_F(PolicyCoreHostTest, CreatesTheEngineLazilyOnceAndDestroysItWithTheHost) {
    host();
    EXPECT_THAT(library.functions(), IsEmpty());

    ASSERT_TRUE(host().exportSnapshot().has_value());
    ASSERT_TRUE(host().tick("usage_flush", kMay1).has_value());
    EXPECT_THAT(library.functions(), ElementsAre("create", "exportSnapshot", "tick"));
    EXPECT_EQ(parsed(library.lastRequest("create")),
              parsed(R"({"schema_version":1,"type":"core_config","device_id":"device-1","platform":"macos",)"
                     R"("day_reset_time_local":"04:00","warning_threshold_seconds":[600,300],)"
                     R"("lease_duration_seconds":120})"));
    EXPECT_EQ(library.buffersHandedOut(), 3u);
    expectAllBuffersFreed();  // the creation result too, unread

    release();
    EXPECT_EQ(library.destroyed(), 1);
}

TEST_F(PolicyCoreHostTest, AHostThatNeverCreatedItsEngineCallsNothing) {
    host();
    release();
    EXPECT_THAT(library.functions(), IsEmpty());
}

TEST_F(PolicyCoreHostTest, AFailedCreationIsTriedAgainByTheNextOperation) {
    library.answer("create", 1,
                   R"({"schema_version":1,"type":"error","error_code":"invalid_argument",)"
                   R"("message":"invalid day_reset_time_local","retryable":false})");
    const auto refused = host().queryStatus("501", kMay1, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (PolicyCoreError{.message = "invalid day_reset_time_local",
                                                .errorCode = "invalid_argument",
                                                .retryable = false,
                                                .returnCode = 1}));

    library.answer("create", 0, R"({"schema_version":1,"type":"core_create_result"})");
    EXPECT_TRUE(host().queryStatus("501", kMay1, false).has_value());
    EXPECT_THAT(library.functions(), ElementsAre("create", "create", "queryStatus"));
    expectAllBuffersFreed();
    release();
    EXPECT_EQ(library.destroyed(), 1);
}

TEST_F(PolicyCoreHostTest, CreationWithoutAHandleIsANullHandleErrorAndIsTriedAgain) {
    library.createWithoutHandle();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto result = host().replacePolicyBundle("{}");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  (PolicyCoreError{.message = "Policy core returned a null handle.", .errorCode = "null_handle"}));
    }
    EXPECT_THAT(library.functions(), ElementsAre("create", "create"));
    release();
    EXPECT_EQ(library.destroyed(), 0);
}

TEST_F(PolicyCoreHostTest, FailuresAreMappedIntoOneError) {
    struct Case {
        const char* name;
        std::int32_t returnCode;
        std::string document;
        PolicyCoreError expected;
    };
    const Case cases[] = {
        {"an error document", 5, kErrorDocument,
         {.message = "bad", .errorCode = "invalid_event_payload", .returnCode = 5}},
        {"extra keys, other type and schema", 5,
         R"({"schema_version":9,"type":"oops","error_code":"internal_error","message":"m","retryable":true,"x":[]})",
         {.message = "m", .errorCode = "internal_error", .retryable = true, .returnCode = 5}},
        {"no buffer", 5, "",
         {.message = "Policy core call failed (rc=5).", .errorCode = "native_call_failed", .returnCode = 5}},
        {"no retryable flag", 7, R"({"error_code":"internal_error","message":"m"})",
         {.message = "Policy core call failed (rc=7).", .errorCode = "native_call_failed", .returnCode = 7}},
        {"not JSON", -3, "\xff\xfe",
         {.message = "Policy core call failed (rc=-3).", .errorCode = "native_call_failed", .returnCode = -3}},
    };
    for (const auto& c : cases) {
        library.answer("submitEvent", c.returnCode, c.document);
        const auto result =
            host().submitEvent("process_stopped", "process_stop", kMay1, PolicyCoreProcessStoppedPayload{.processId = 4});
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
    expectAllBuffersFreed();
}

TEST_F(PolicyCoreHostTest, ASuccessWhoseResultDoesNotReadIsADecodeFailure) {
    library.answer("tick", 0, "");
    library.answer("replacePolicy", 0, R"({"accepted":true,"policy_changed":true,"state_changed":false,)"
                                       R"("snapshot_dirty":false})");
    library.answer("queryStatus", 0, R"({"generated_at_utc":"2024-05-01 07:05:09","subject_platform_id":"501",)"
                                     R"("policy_revision":1,"targets":[]})");
    library.answer("importSnapshot", 0, "[]");

    const auto tick = host().tick("usage_flush", kMay1);
    ASSERT_FALSE(tick.has_value());
    EXPECT_EQ(tick.error().errorCode, "decode_failed");
    EXPECT_THAT(tick.error().message, ::testing::StartsWith("Failed to decode PolicyCoreProcessingResult: "));
    EXPECT_EQ(tick.error().returnCode, std::nullopt);

    const auto replaced = host().replacePolicyBundle("{}");
    ASSERT_FALSE(replaced.has_value());
    EXPECT_THAT(replaced.error().message, ::testing::StartsWith("Failed to decode PolicyCorePolicyReplaceResult: "));
    EXPECT_THAT(replaced.error().message, ::testing::HasSubstr("policy_revision"));

    const auto status = host().queryStatus("501", kMay1, true);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message,
              "Failed to decode PolicyCoreStatusSnapshot: Unrecognized ISO-8601 timestamp: 2024-05-01 07:05:09");

    const auto imported = host().importSnapshot("{}");
    ASSERT_FALSE(imported.has_value());
    EXPECT_THAT(imported.error().message, ::testing::StartsWith("Failed to decode PolicyCoreSnapshotImportResult: "));
    expectAllBuffersFreed();
}

TEST_F(PolicyCoreHostTest, AnExportThatIsNoSnapshotDocumentIsRefused) {
    const std::string notSnapshots[] = {
        "",  // success without a buffer
        kErrorDocument,
        "[1,2]",
        R"({"schema_version":1})",
        "not json",
    };
    for (const auto& bytes : notSnapshots) {
        library.answer("exportSnapshot", 0, bytes);
        const auto exported = host().exportSnapshot();
        ASSERT_FALSE(exported.has_value()) << bytes;
        EXPECT_EQ(exported.error().errorCode, "decode_failed");
        EXPECT_THAT(exported.error().message, ::testing::StartsWith("Failed to decode core_snapshot: "));
    }

    library.answer("exportSnapshot", 0, FakePolicyCoreLibrary::emptySnapshot());
    EXPECT_EQ(host().exportSnapshot(), FakePolicyCoreLibrary::emptySnapshot()) << "the bytes, unchanged";
    expectAllBuffersFreed();
}

TEST_F(PolicyCoreHostTest, EventsCarryANewIdTheirMomentAndTheLocalOffsetAtThatMoment) {
    const PolicyCoreProcessStartedPayload payload{.subjectPlatformId = "501",
                                                  .processId = 42,
                                                  .rawProcessName = "Game",
                                                  .pathPresent = true,
                                                  .isTrustedLocation = false};
    ASSERT_TRUE(host().submitEvent("process_started", "process_start", kMay1, payload).has_value());
    ASSERT_TRUE(host().submitEvent("process_started", "process_start", kMay1 + hours(1), payload, 0).has_value());

    const Json first = parsed(library.calls()[1].request);
    const Json second = parsed(library.calls()[2].request);
    EXPECT_EQ(first, (Json{{"schema_version", 1},
                           {"type", "event"},
                           {"event_id", "abcdef00" "0000" "4000" "8000" "000000000001"},
                           {"event_type", "process_started"},
                           {"source", "process_start"},
                           {"occurred_at_utc", "2024-05-01T07:05:09.042Z"},
                           {"local_offset_minutes", -210},  // -210.87 minutes, truncated toward zero
                           {"payload",
                            {{"subject_platform_id", "501"},
                             {"process_id", 42},
                             {"raw_process_name", "Game"},
                             {"path_present", true},
                             {"is_trusted_location", false},
                             {"is_os_component", false}}}}));
    EXPECT_EQ(second["event_id"], "abcdef00" "0000" "4000" "8000" "000000000002");
    EXPECT_EQ(second["sequence_number"], 0);
    EXPECT_THAT(offset.asked(), ElementsAre(kMay1, kMay1 + hours(1)));
}

TEST_F(PolicyCoreHostTest, RealEventIdsAre32LowerCaseHexDigitsAndNeverRepeat) {
    PolicyCoreHost real(PolicyCoreHost::Configuration{.deviceId = "d", .dayResetTimeLocal = "00:00"},
                        PolicyCoreHost::Platform{.library = library,
                                                 .localTimeOffset = offset,
                                                 .wallClock = clock,
                                                 .newUuid = [] { return platform::newRandomUuid(); }});
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(real.submitEvent("session_locked", "console_session", kMay1, PolicyCoreSessionActivityPayload{}));
        const std::string id = parsed(library.lastRequest("submitEvent"))["event_id"];
        EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{32}"));
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 20u);
}

TEST_F(PolicyCoreHostTest, TicksAndStatusQueriesCarryTheirWholeRequest) {
    ASSERT_TRUE(host().tick("usage_flush", kMay1).has_value());
    EXPECT_EQ(parsed(library.lastRequest("tick")),
              (Json{{"schema_version", 1},
                    {"type", "tick_request"},
                    {"occurred_at_utc", "2024-05-01T07:05:09.042Z"},
                    {"local_offset_minutes", -210},
                    {"tick_reason", "usage_flush"}}));

    const auto status = host().queryStatus("501", kMay1, false);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->subjectPlatformId, "501");
    EXPECT_EQ(status->generatedAtUtc, kMay1 - milliseconds(42));
    EXPECT_EQ(parsed(library.lastRequest("queryStatus")),
              (Json{{"schema_version", 1},
                    {"type", "status_query"},
                    {"occurred_at_utc", "2024-05-01T07:05:09.042Z"},
                    {"local_offset_minutes", -210},
                    {"subject_platform_id", "501"},
                    {"include_runtime_ids", false}}));
}

TEST_F(PolicyCoreHostTest, BundlesAndSnapshotsArePassedOnUnchanged) {
    const std::string bundle = "{\"type\":\"policy_bundle\", \"x\" : \"/a\\/b\"}";
    const auto replaced = host().replacePolicyBundle(bundle);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->policyRevision, 7);
    EXPECT_EQ(library.lastRequest("replacePolicy"), bundle);

    const std::string snapshot = FakePolicyCoreLibrary::emptySnapshot() + "  ";
    const auto imported = host().importSnapshot(snapshot);
    ASSERT_TRUE(imported.has_value());
    EXPECT_TRUE(imported->stateChanged);
    EXPECT_EQ(library.lastRequest("importSnapshot"), snapshot);
}

TEST_F(PolicyCoreHostTest, InstallingABundleDropsTheResultAndKeepsTheEnginesError) {
    EXPECT_TRUE(host().installPolicyBundle("{}").has_value());
    library.answer("replacePolicy", 4,
                   R"({"schema_version":1,"type":"error","error_code":"invalid_policy_payload",)"
                   R"("message":"type must be policy_bundle","retryable":false})");
    const auto refused = host().installPolicyBundle("{}");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "invalid_policy_payload");
    EXPECT_EQ(refused.error().message, "type must be policy_bundle");
    EXPECT_THAT(library.functions(), ElementsAre("create", "replacePolicy", "replacePolicy"));
}

TEST_F(PolicyCoreHostTest, NoFailureDestroysOrReplacesTheEngine) {
    library.answer("tick", 5, kErrorDocument);
    EXPECT_FALSE(host().tick("usage_flush", kMay1).has_value());
    library.answer("importSnapshot", 6, "");
    EXPECT_FALSE(host().importSnapshot("{}").has_value());
    library.answer("exportSnapshot", 0, "");
    EXPECT_FALSE(host().exportSnapshot().has_value());
    EXPECT_THAT(library.functions(), ElementsAre("create", "tick", "importSnapshot", "exportSnapshot"));
    EXPECT_EQ(library.destroyed(), 0);
    expectAllBuffersFreed();
}

TEST_F(PolicyCoreHostTest, SettingUsageExportsEditsAndImportsInOneOperation) {
    ASSERT_TRUE(host().setUsage("501", "app:game", "2024-05-01", 900).has_value());
    EXPECT_THAT(library.functions(), ElementsAre("create", "exportSnapshot", "importSnapshot"));
    const Json imported = parsed(library.lastRequest("importSnapshot"));
    EXPECT_EQ(imported["usage_buckets"],
              Json::parse(R"([{"subject_platform_id":"501","tracking_key":"app:game","usage_date":"2024-05-01",)"
                          R"("usage":{"foreground_seconds":900,"background_seconds":0,"idle_seconds":0,)"
                          R"("locked_seconds":0}}])"));

    library.answer("importSnapshot", 6, kErrorDocument);
    const auto refused = host().setUsage("501", "app:game", "2024-05-01", 3000000000);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().returnCode, 6);

    library.answer("exportSnapshot", 1, kErrorDocument);
    EXPECT_FALSE(host().setUsage("501", "app:game", "2024-05-01", 900).has_value());
    EXPECT_EQ(library.functions().back(), "exportSnapshot") << "nothing is imported after a failed export";
    expectAllBuffersFreed();
}

TEST_F(PolicyCoreHostTest, ScreenTimeTrackingAsksTheEngineOnlyWhenItCanApply) {
    EXPECT_EQ(host().ensureScreenTimeTracked("501", 0, "", kMay1, kMay1, "probe"), false);
    EXPECT_EQ(host().ensureScreenTimeTracked("", 7, "", kMay1, kMay1, "probe"), false);
    EXPECT_THAT(library.functions(), IsEmpty());

    // The fake's child has no screen-time target: the status is read, nothing exported.
    EXPECT_EQ(host().ensureScreenTimeTracked("501", 7, "", kMay1, kMay1, "probe"), false);
    EXPECT_THAT(library.functions(), ElementsAre("create", "queryStatus"));
    EXPECT_EQ(parsed(library.lastRequest("queryStatus"))["include_runtime_ids"], false);
}

TEST_F(PolicyCoreHostTest, ScreenTimeIsTrackedOnlyUnderADeviceOrGlobalLimitWithTimeLeft) {
    struct Target {
        const char* kind;
        const char* key;
        int limit;
        int remaining;
        const char* state;
        const char* reason;
    };
    const Target open{"screen_time", "screen:device", 3600, 600, "idle", "allowed_tracking_started"};
    struct Case {
        const char* name;
        std::vector<Target> targets;
        bool tracked;
    };
    const Case cases[] = {
        {"device limit with time left", {open}, true},
        {"global limit, letter case aside", {{"Screen_Time", "SCREEN:Global", 60, 1, "active", "allowed_tracking_started"}}, true},
        {"an app's limit", {{"app", "screen:device", 3600, 600, "idle", "allowed_tracking_started"}}, false},
        {"another screen key", {{"screen_time", "screen:phone", 3600, 600, "idle", "allowed_tracking_started"}}, false},
        {"no daily limit", {{"screen_time", "screen:device", 0, 0, "idle", "allowed_tracking_started"}}, false},
        {"no time left", {{"screen_time", "screen:device", 3600, 0, "idle", "allowed_tracking_started"}}, false},
        {"a blocked state", {{"screen_time", "screen:device", 3600, 600, "Blocked_Schedule", "blocked_schedule_window"}}, false},
        {"the exhaustion reason", {{"screen_time", "screen:device", 3600, 600, "idle", "BLOCKED_SCREEN_TIME_EXHAUSTED"}}, false},
        {"one of two limits spent", {open, {"screen_time", "screen:global", 7200, 0, "blocked", "blocked_screen_time_exhausted"}}, false},
    };
    ASSERT_TRUE(host().exportSnapshot().has_value());  // the engine exists before the first case
    for (const auto& c : cases) {
        Json targets = Json::array();
        for (const auto& t : c.targets) {
            targets.push_back({{"target_kind", t.kind}, {"tracking_key", t.key}, {"display_name", "Screen"},
                               {"state", t.state}, {"reason_code", t.reason}, {"daily_limit_seconds", t.limit},
                               {"remaining_seconds", t.remaining},
                               {"usage", {{"persisted", Json::object()}, {"live", Json::object()},
                                          {"total", Json::object()}, {"billable_seconds", 0}}},
                               {"active_runtime_count", 0}});
        }
        library.answer("queryStatus", 0,
                       Json{{"generated_at_utc", "2024-05-01T07:05:09+00:00"}, {"subject_platform_id", "501"},
                            {"policy_revision", 7}, {"targets", targets}}
                           .dump());
        const std::size_t before = library.calls().size();
        const auto tracked = host().ensureScreenTimeTracked("501", 7, "", kMay1, kMay1, "probe");
        ASSERT_TRUE(tracked.has_value()) << c.name << ": " << tracked.error().description();
        EXPECT_EQ(*tracked, c.tracked) << c.name;
        std::vector<std::string> called;
        for (std::size_t i = before; i < library.calls().size(); ++i) called.push_back(library.calls()[i].function);
        if (c.tracked) {
            EXPECT_THAT(called, ElementsAre("queryStatus", "exportSnapshot", "importSnapshot")) << c.name;
        } else {
            EXPECT_THAT(called, ElementsAre("queryStatus")) << c.name << ": nothing exported";
        }
    }
    expectAllBuffersFreed();
}

TEST(PolicyCoreError, DescriptionNamesCodeMessageReturnCodeAndRetry) {
    EXPECT_EQ((PolicyCoreError{.message = "M", .errorCode = "invalid_event_payload", .returnCode = 5}).description(),
              "[invalid_event_payload] M rc=5");
    EXPECT_EQ((PolicyCoreError{.message = "M", .errorCode = "decode_failed"}).description(), "[decode_failed] M");
    EXPECT_EQ((PolicyCoreError{.message = "M", .errorCode = "x", .retryable = true, .returnCode = -1}).description(),
              "[x] M rc=-1 retryable");
}

}  // namespace
}  // namespace norvale::daemon
