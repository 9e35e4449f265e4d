// The engine documents as the host writes and reads them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norvale/contracts/coding/document.hpp"
#include "policy_host/policy_core_coding.hpp"
#include "policy_host/policy_core_error.hpp"
#include "policy_host/policy_core_event_documents.hpp"
#include "policy_host/policy_core_operation_results.hpp"
#include "policy_host/policy_core_processing_result.hpp"
#include "policy_host/policy_core_requests.hpp"
#include "policy_host/policy_core_status_snapshot.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = contracts::coding::Json;

const contracts::Timestamp kMoment = sys_days(2024y / May / 1) + hours(7) + minutes(5) + seconds(9);

template <class T>
std::string encoded(const T& value) {
    return *PolicyCoreCoding::makeEncoder().encode(value);
}

template <class T>
auto decoded(std::string_view text) {
    return PolicyCoreCoding::makeDecoder().decode<T>(text);
}

TEST(PolicyCoreCoding, TimestampsAreWrittenWithMillisecondsAndReadInEveryInternetForm) {
    const PolicyCoreTickRequest tick{.occurredAtUtc = kMoment + microseconds(42999), .tickReason = "usage_flush"};
    EXPECT_THAT(encoded(tick), HasSubstr(R"("occurred_at_utc":"2024-05-01T07:05:09.042Z")"));

    const std::pair<const char*, contracts::Timestamp> readable[] = {
        {"2024-05-01T07:05:09.042Z", kMoment + milliseconds(42)},
        {"2024-05-01T07:05:09Z", kMoment},
        {"2024-05-01T07:05:09+00:00", kMoment},
        {"2024-05-01T09:05:09.5+02:00", kMoment + milliseconds(500)},
        {"2024-05-01T01:35:09-05:30", kMoment},
    };
    for (const auto& [text, instant] : readable) {
        const auto snapshot = decoded<PolicyCoreStatusSnapshot>(
            std::string(R"({"generated_at_utc":")") + text + R"(","subject_platform_id":"1","policy_revision":0,"targets":[]})");
        ASSERT_TRUE(snapshot.has_value()) << text;
        EXPECT_EQ(snapshot->generatedAtUtc, instant) << text;
    }

    const auto refused = decoded<PolicyCoreStatusSnapshot>(
        R"({"generated_at_utc":"2024-05-01 07:05:09","subject_platform_id":"1","policy_revision":0,"targets":[]})");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Unrecognized ISO-8601 timestamp: 2024-05-01 07:05:09");
}

TEST(PolicyCoreCoding, TextIsWrittenAsItIsAndInvalidUtf8BecomesAReplacementCharacter) {
    const PolicyCoreProcessStartedPayload payload{
        .subjectPlatformId = "501",
        .processId = 1,
        .rawProcessName = "Sp\xc3\xa9l \"1\"\t",
        .normalizedPath = "/home/kid/bad\xff\xfename",
    };
    const std::string text = encoded(payload);
    EXPECT_THAT(text, HasSubstr(R"("raw_process_name":"Sp)" "\xc3\xa9" R"(l \"1\"\t")"));
    EXPECT_THAT(text, HasSubstr(R"("normalized_path":"/home/kid/bad)" "\xef\xbf\xbd\xef\xbf\xbd" R"(name")"));
    EXPECT_TRUE(contracts::coding::parseJson(text).has_value()) << "the whole event stays readable";
}

TEST(PolicyCoreEventDocuments, OptionalMembersAreLeftOutAndTheRestAlwaysWritten) {
    EXPECT_EQ(Json::parse(encoded(PolicyCoreProcessStartedPayload{})),
              (Json{{"subject_platform_id", ""},
                    {"process_id", 0},
                    {"raw_process_name", ""},
                    {"path_present", false},
                    {"is_trusted_location", false},
                    {"is_os_component", false}}));
    EXPECT_EQ(Json::parse(encoded(PolicyCoreProcessSnapshotBatchPayload{.scope = "sweep"})),
              (Json{{"scope", "sweep"}, {"observations", Json::array()}}));
    EXPECT_EQ(Json::parse(encoded(PolicyCoreProcessObservationPayload{.processId = 3, .rawProcessName = "a"})),
              (Json{{"process_id", 3},
                    {"raw_process_name", "a"},
                    {"path_present", false},
                    {"is_trusted_location", false},
                    {"is_os_component", false}}));
    EXPECT_EQ(Json::parse(encoded(PolicyCoreForegroundAppChangedPayload{.subjectPlatformId = "501"})),
              (Json{{"subject_platform_id", "501"}}));
    EXPECT_EQ(Json::parse(encoded(PolicyCoreSessionActivityPayload{})), Json::object());

    PolicyCoreProcessStartedPayload full{.deviceId = "d",
                                         .platform = "macos",
                                         .subjectId = "s",
                                         .subjectPlatformId = "501",
                                         .sessionId = "x",
                                         .processId = 2147483648,
                                         .processStartedAtUtc = kMoment,
                                         .rawProcessName = "n",
                                         .normalizedPath = "/p",
                                         .bundleId = "b",
                                         .isOsComponent = true,
                                         .hostExecutablePath = "/h",
                                         .webDomain = "example.com",
                                         .webUrl = "https://example.com/a",
                                         .webCategory = "games",
                                         .keepOtherWebSessions = false};
    const Json written = Json::parse(encoded(full));
    EXPECT_EQ(written.size(), 18u);
    EXPECT_EQ(written["process_id"], 2147483648) << "the engine, not the host, refuses a value beyond 32 bits";
    EXPECT_EQ(written["process_started_at_utc"], "2024-05-01T07:05:09.000Z");
    EXPECT_EQ(written["web_url"], "https://example.com/a");
    EXPECT_EQ(decoded<PolicyCoreProcessStartedPayload>(encoded(full)), full);
}

TEST(PolicyCoreEventDocuments, TheEnvelopeWritesItsSequenceNumberOnlyWhenGiven) {
    PolicyCoreEventEnvelope<PolicyCoreProcessStoppedPayload> envelope{.eventId = "e",
                                                                      .eventType = "process_stopped",
                                                                      .source = "process_stop",
                                                                      .occurredAtUtc = kMoment,
                                                                      .localOffsetMinutes = 345,
                                                                      .payload = {.processId = 9}};
    EXPECT_EQ(Json::parse(encoded(envelope)),
              (Json{{"schema_version", 1},
                    {"type", "event"},
                    {"event_id", "e"},
                    {"event_type", "process_stopped"},
                    {"source", "process_stop"},
                    {"occurred_at_utc", "2024-05-01T07:05:09.000Z"},
                    {"local_offset_minutes", 345},
                    {"payload", {{"process_id", 9}}}}));
    envelope.sequenceNumber = 0;
    EXPECT_EQ(Json::parse(encoded(envelope))["sequence_number"], 0);
}

TEST(PolicyCoreRequests, TheConfigurationReadsBackWithEveryMemberButTheLeaseRequired) {
    const PolicyCoreConfigRequest config{.deviceId = "d", .dayResetTimeLocal = " 04:00 ",
                                         .warningThresholdSeconds = {0, 600, -5}};
    EXPECT_EQ(Json::parse(encoded(config)),
              (Json{{"schema_version", 1},
                    {"type", "core_config"},
                    {"device_id", "d"},
                    {"platform", "macos"},
                    {"day_reset_time_local", " 04:00 "},
                    {"warning_threshold_seconds", {0, 600, -5}}}));
    EXPECT_EQ(decoded<PolicyCoreConfigRequest>(encoded(config)), config);
    EXPECT_FALSE(decoded<PolicyCoreConfigRequest>(R"({"schema_version":1,"type":"core_config","device_id":"d",)"
                                                  R"("day_reset_time_local":"04:00","warning_threshold_seconds":[]})")
                     .has_value())
        << "platform missing";

    const auto created = decoded<PolicyCoreCreateResult>(R"({"warning_threshold_seconds":[300,600]})");
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->warningThresholdSeconds, (std::vector<std::int64_t>{300, 600}));
    EXPECT_EQ(created->platform, std::nullopt);
}

TEST(PolicyCoreProcessingResult, ReadsWhatTheEngineWritesAndRefusesAnIncompleteResult) {
    const auto result = decoded<PolicyCoreProcessingResult>(
        R"({"accepted":true,"disposition":"applied","event_id":"e1","state_changed":true,"snapshot_dirty":true,)"
        R"("policy_revision":3,"primary_reason_code":"blocked_quota_exhausted","reason_codes":["blocked_quota_exhausted"],)"
        R"("actions":[{"action_id":"act-1","action_type":"terminate_processes","subject_platform_id":"501",)"
        R"("tracking_key":"app:game","display_name":"Game","reason_code":"blocked_quota_exhausted",)"
        R"("process_ids":[42,43],"message":"Time is up"},)"
        R"({"action_id":"act-2","action_type":"emit_notification","subject_platform_id":"501",)"
        R"("tracking_key":"app:game","display_name":"Game","reason_code":"time_extension_request_granted",)"
        R"("notification_kind":"time_extension_request_granted","remaining_seconds":0,"request_id":"r",)"
        R"("requested_minutes":15,"granted_minutes":15,"recheck_at_utc":"2024-05-01T07:05:09+00:00","extra":{}}]})");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->schemaVersion, std::nullopt);
    ASSERT_TRUE(result->actions.has_value());
    ASSERT_EQ(result->actions->size(), 2u);
    const auto& terminate = (*result->actions)[0];
    EXPECT_EQ(terminate.processIds, (std::vector<std::int64_t>{42, 43}));
    EXPECT_EQ(terminate.notificationKind, std::nullopt);
    const auto& notify = (*result->actions)[1];
    EXPECT_EQ(notify.processIds, std::nullopt);
    EXPECT_EQ(notify.remainingSeconds, 0);
    EXPECT_EQ(notify.recheckAtUtc, kMoment);

    const auto stale = decoded<PolicyCoreProcessingResult>(
        R"({"schema_version":1,"type":"processing_result","accepted":false,"disposition":"rejected","event_id":"e",)"
        R"("state_changed":false,"snapshot_dirty":false,"policy_revision":0,)"
        R"("primary_reason_code":"ignored_stale_event","reason_codes":["ignored_stale_event"],"actions":[]})");
    ASSERT_TRUE(stale.has_value());
    EXPECT_FALSE(stale->accepted);
    EXPECT_EQ(stale->actions, std::vector<PolicyCoreActionRequest>{});

    const char* incomplete[] = {
        R"({"accepted":true,"state_changed":true,"snapshot_dirty":true})",
        R"({"accepted":"yes","state_changed":true,"snapshot_dirty":true,"policy_revision":1})",
        R"({"accepted":true,"state_changed":true,"snapshot_dirty":true,"policy_revision":1,)"
        R"("actions":[{"action_type":"terminate_processes","subject_platform_id":"501","tracking_key":"k",)"
        R"("reason_code":"r"}]})",
    };
    for (const char* text : incomplete) EXPECT_FALSE(decoded<PolicyCoreProcessingResult>(text).has_value()) << text;
}

TEST(PolicyCoreStatusSnapshot, ReadsTargetsUsageAndOptionalIdsAndIgnoresRequests) {
    const std::string target =
        R"({"target_kind":"screen_time","tracking_key":"screen:device","display_name":"Screen","state":"active",)"
        R"("reason_code":"allowed_tracking_started","daily_limit_seconds":3600,"remaining_seconds":600,)"
        R"("usage":{"persisted":{"foreground_seconds":100},"live":{},"total":{"foreground_seconds":100,)"
        R"("background_seconds":null,"idle_seconds":5,"locked_seconds":7},"billable_seconds":100},)"
        R"("active_runtime_count":2)";
    const auto snapshot = decoded<PolicyCoreStatusSnapshot>(
        R"({"generated_at_utc":"2024-05-01T07:05:09+00:00","subject_platform_id":"501","policy_revision":2,"targets":[)" +
        target + "}," + target +
        R"(,"active_runtime_ids":[9,3],"temporary_unlock_until":"2024-05-01T08:00:00+00:00"}],)"
        R"("time_extension_requests":[{"request_id":"r","status":"pending"}]})");
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
    ASSERT_EQ(snapshot->targets.size(), 2u);
    const auto& first = snapshot->targets[0];
    EXPECT_EQ(first.targetKind, "screen_time");
    EXPECT_EQ(first.remainingSeconds, 600);
    EXPECT_EQ(first.usage.persisted, (PolicyCoreUsageTimeBreakdown{.foregroundSeconds = 100}));
    EXPECT_EQ(first.usage.live, PolicyCoreUsageTimeBreakdown{});
    EXPECT_EQ(first.usage.total, (PolicyCoreUsageTimeBreakdown{100, 0, 5, 7}));
    EXPECT_EQ(first.activeRuntimeIds, std::nullopt);
    EXPECT_EQ(snapshot->targets[1].activeRuntimeIds, (std::vector<std::int64_t>{9, 3}));
    EXPECT_EQ(snapshot->targets[1].temporaryUnlockUntil, kMoment + minutes(54) + seconds(51));

    // One target without its usage summary's billable seconds spoils the whole snapshot.
    std::string broken = R"({"generated_at_utc":"2024-05-01T07:05:09Z","subject_platform_id":"501",)"
                         R"("policy_revision":2,"targets":[)" + target + "}]}";
    broken.replace(broken.find(R"(,"billable_seconds":100)"), 23, "");
    EXPECT_FALSE(decoded<PolicyCoreStatusSnapshot>(broken).has_value());

    EXPECT_EQ(Json::parse(encoded(PolicyCoreUsageTimeBreakdown{})),
              (Json{{"foreground_seconds", 0}, {"background_seconds", 0}, {"idle_seconds", 0}, {"locked_seconds", 0}}));
}

TEST(PolicyCoreOperationResults, ReadWithoutHeadFieldsButNotWithoutTheirFigures) {
    const auto replaced = decoded<PolicyCorePolicyReplaceResult>(
        R"({"accepted":true,"policy_revision":4,"policy_changed":true,"state_changed":false,"snapshot_dirty":false})");
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->policyHash, std::nullopt);
    EXPECT_FALSE(decoded<PolicyCorePolicyReplaceResult>(
                     R"({"accepted":true,"policy_changed":true,"state_changed":false,"snapshot_dirty":false})")
                     .has_value());

    const auto imported = decoded<PolicyCoreSnapshotImportResult>(
        R"({"schema_version":1,"type":"snapshot_import_result","accepted":true,"policy_revision":0,)"
        R"("restored_active_process_count":2,"restored_usage_bucket_count":1,"state_changed":true})");
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(imported->restoredActiveProcessCount, 2);
    EXPECT_EQ(Json::parse(encoded(PolicyCoreSnapshotImportResult{})).size(), 5u) << "absent head fields are left out";
}

TEST(PolicyCoreErrorEnvelope, NeedsCodeMessageAndRetryableOnly) {
    EXPECT_TRUE(decoded<PolicyCoreErrorEnvelope>(R"({"error_code":"x","message":"m","retryable":false,"more":1})")
                    .has_value());
    EXPECT_FALSE(decoded<PolicyCoreErrorEnvelope>(R"({"error_code":"x","message":"m"})").has_value());
}

}  // namespace
}  // namespace norvale::daemon
