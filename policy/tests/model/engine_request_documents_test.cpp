// Reading "core_config", "event", "tick_request" and "status_query" straight from bytes.
#include <gtest/gtest.h>

#include <string>

#include "doc/document.hpp"
#include "document_cases.hpp"
#include "model/core_config.hpp"
#include "model/event_envelope.hpp"
#include "model/status_query.hpp"
#include "model/tick_request.hpp"

namespace norvale::policy {
namespace {

using Case = testing_support::DocumentCase;
using testing_support::case_name;
using testing_support::read_then_write;
using testing_support::replaced;

// ---------------------------------------------------------------------------------------------

const std::string kConfigTail = R"("device_id":"dev-1","platform":"linux","day_reset_time_local":"04:00")";

std::string config(const std::string& extra) {
    return R"({"schema_version":1,"type":"core_config",)" + kConfigTail + "," + extra + "}";
}

std::string config_written(const std::string& thresholds, const std::string& lease) {
    return R"({"schema_version":1,"type":"core_config",)" + kConfigTail + R"(,"warning_threshold_seconds":)" +
           thresholds + R"(,"lease_duration_seconds":)" + lease + "}";
}

class ReadCoreConfig : public testing::TestWithParam<Case> {};

TEST_P(ReadCoreConfig, GivesRecordOrError) {
    EXPECT_EQ(read_then_write<CoreConfigRequest>(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCoreConfig,
    testing::Values(
        Case{"lease_absent", config(R"("warning_threshold_seconds":[])"), config_written("[]", "null")},
        Case{"lease_null", config(R"("warning_threshold_seconds":[],"lease_duration_seconds":null)"),
             config_written("[]", "null")},
        Case{"lease_zero_kept", config(R"("warning_threshold_seconds":[],"lease_duration_seconds":0)"),
             config_written("[]", "0")},
        Case{"thresholds_kept_as_given", config(R"("warning_threshold_seconds":[600,300,300,0,-5])"),
             config_written("[600,300,300,0,-5]", "null")},
        Case{"threshold_beyond_i32", config(R"("warning_threshold_seconds":[2147483648])"),
             "invalid value: integer `2147483648`, expected i32 at warning_threshold_seconds[0] at line 1 column 150"},
        Case{"thresholds_required", config(R"("lease_duration_seconds":5)"), "missing field `warning_threshold_seconds` at line 1 column 138"},
        Case{"schema_version_fraction",
             R"({"schema_version":1.0,"type":"core_config",)" + kConfigTail + R"(,"warning_threshold_seconds":[]})",
             "invalid type: floating point `1.0`, expected u32 at schema_version at line 1 column 21"},
        Case{"schema_version_text",
             R"({"schema_version":"1","type":"core_config",)" + kConfigTail + R"(,"warning_threshold_seconds":[]})",
             "invalid type: string \"1\", expected u32 at schema_version at line 1 column 21"},
        Case{"schema_version_negative",
             R"({"schema_version":-1,"type":"core_config",)" + kConfigTail + R"(,"warning_threshold_seconds":[]})",
             "invalid value: integer `-1`, expected u32 at schema_version at line 1 column 20"},
        Case{"repeated_type", config(R"("warning_threshold_seconds":[],"type":"core_config")"), "duplicate field `type` at line 1 column 148"},
        Case{"unknown_key_with_any_value", config(R"("warning_threshold_seconds":[],"x":{"a":[1,{"b":null}],"a":2})"),
             config_written("[]", "null")},
        Case{"unknown_key_repeated", config(R"("x":1,"warning_threshold_seconds":[],"x":[])"),
             config_written("[]", "null")},
        Case{"first_missing_in_declaration_order", R"({"type":"core_config","platform":"p"})",
             "missing field `schema_version` at line 1 column 37"},
        Case{"array_form", R"([1,"core_config","dev-1","linux","04:00",[60],7])",
             R"({"schema_version":1,"type":"core_config",)" + kConfigTail +
                 R"(,"warning_threshold_seconds":[60],"lease_duration_seconds":7})"},
        Case{"array_form_needs_the_optional_element", R"([1,"core_config","dev-1","linux","04:00",[60]])",
             "invalid length 6, expected struct CoreConfigRequest with 7 elements at line 1 column 46"},
        Case{"trailing_garbage", config(R"("warning_threshold_seconds":[])") + " ,",
             "syntax error while parsing value - unexpected ','; expected end of input at line 1 column 144"}),
    case_name);

// ---------------------------------------------------------------------------------------------

std::string event(const std::string& payload_and_extra) {
    return R"({"schema_version":1,"type":"event","event_id":"e1","event_type":"timer_tick","source":"monitor",)"
           R"("occurred_at_utc":"2024-03-09T01:30:00Z","local_offset_minutes":60,)" +
           payload_and_extra + "}";
}

std::string event_written(const std::string& sequence, const std::string& payload) {
    return R"({"schema_version":1,"type":"event","event_id":"e1","event_type":"timer_tick","source":"monitor",)"
           R"("sequence_number":)" +
           sequence + R"(,"occurred_at_utc":"2024-03-09T01:30:00Z","local_offset_minutes":60,"payload":)" + payload +
           "}";
}

class ReadEventEnvelope : public testing::TestWithParam<Case> {};

TEST_P(ReadEventEnvelope, GivesRecordOrError) {
    EXPECT_EQ(read_then_write<EventEnvelope>(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadEventEnvelope,
    testing::Values(
        Case{"payload_missing", event(R"("sequence_number":3)"), "missing field `payload` at line 1 column 183"},
        Case{"payload_null_is_a_value", event(R"("payload":null)"), event_written("null", "null")},
        Case{"payload_any_value", event(R"("payload":[1,"x",{"k":true}])"), event_written("null", R"([1,"x",{"k":true}])")},
        Case{"payload_repeated_key_last_wins", event(R"("payload":{"tick_reason":"a","b":1,"tick_reason":"z"})"),
             event_written("null", R"({"b":1,"tick_reason":"z"})")},
        Case{"repeated_declared_key", event(R"("payload":{},"source":"other")"), "duplicate field `source` at line 1 column 184"},
        Case{"repeated_payload_key", event(R"("payload":{},"payload":{})"), "duplicate field `payload` at line 1 column 185"},
        Case{"unknown_keys_skipped", event(R"("payload":{},"note":"x","extra":{"deep":[[[]]]},"extra":5)"),
             event_written("null", "{}")},
        Case{"sequence_number", event(R"("sequence_number":-9223372036854775808,"payload":{})"),
             event_written("-9223372036854775808", "{}")},
        Case{"sequence_number_fraction", event(R"("sequence_number":7.5,"payload":{})"),
             "invalid type: floating point `7.5`, expected i64 at sequence_number at line 1 column 184"},
        Case{"offset_beyond_i32",
             R"({"schema_version":1,"type":"event","event_id":"e1","event_type":"timer_tick","source":"s",)"
             R"("occurred_at_utc":"x","local_offset_minutes":2147483648,"payload":{}})",
             "invalid value: integer `2147483648`, expected i32 at local_offset_minutes at line 1 column 145"},
        Case{"type_case_is_not_checked_by_reading",
             R"({"schema_version":2,"type":"EVENT","event_id":"","event_type":"","source":"","occurred_at_utc":"x",)"
             R"("local_offset_minutes":0,"payload":1})",
             R"({"schema_version":2,"type":"EVENT","event_id":"","event_type":"","source":"","sequence_number":null,)"
             R"("occurred_at_utc":"x","local_offset_minutes":0,"payload":1})"}),
    case_name);

// ---------------------------------------------------------------------------------------------

class ReadTickAndQuery : public testing::TestWithParam<Case> {};

TEST_P(ReadTickAndQuery, GivesRecordOrError) {
    const Case& c = GetParam();
    const bool is_tick = std::string(c.name).starts_with("tick");
    EXPECT_EQ(is_tick ? read_then_write<TickRequest>(c.text) : read_then_write<StatusQueryRequest>(c.text), c.expected);
}

const std::string kTick =
    R"({"schema_version":1,"type":"tick_request","occurred_at_utc":"2024-03-09 08:30:00+01:00","local_offset_minutes":60,"tick_reason":""})";
const std::string kQuery =
    R"({"schema_version":1,"type":"status_query","occurred_at_utc":"2024-03-09T08:30:00Z","local_offset_minutes":0,"subject_platform_id":"501"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTickAndQuery,
    testing::Values(
        Case{"tick_empty_reason", kTick, kTick},
        Case{"tick_reason_required",
             R"({"schema_version":1,"type":"tick_request","occurred_at_utc":"","local_offset_minutes":0})",
             "missing field `tick_reason` at line 1 column 88"},
        Case{"tick_reason_null",
             R"({"schema_version":1,"type":"tick_request","occurred_at_utc":"","local_offset_minutes":0,"tick_reason":null})",
             "invalid type: null, expected a string at tick_reason at line 1 column 106"},
        Case{"query_without_runtime_ids", kQuery, kQuery.substr(0, kQuery.size() - 1) + R"(,"include_runtime_ids":null})"},
        Case{"query_runtime_ids_true", kQuery.substr(0, kQuery.size() - 1) + R"(,"include_runtime_ids":true})",
             kQuery.substr(0, kQuery.size() - 1) + R"(,"include_runtime_ids":true})"},
        Case{"query_runtime_ids_not_boolean", kQuery.substr(0, kQuery.size() - 1) + R"(,"include_runtime_ids":1})",
             "invalid type: integer `1`, expected a boolean at include_runtime_ids at line 1 column 159"},
        Case{"query_repeated_subject", kQuery.substr(0, kQuery.size() - 1) + R"(,"subject_platform_id":"502"})",
             "duplicate field `subject_platform_id` at line 1 column 157"}),
    case_name);

TEST(EventTypeFromText, KnowsExactlyTheThirteenTypes) {
    const char* types[] = {"timer_tick",           "process_started",      "process_stopped",
                           "process_snapshot_batch", "session_locked",     "session_unlocked",
                           "session_idle_started", "session_idle_ended",   "request_more_time",
                           "remote_usage_observed", "foreground_app_changed", "group_visibility_changed",
                           "enforcement_result"};
    for (const char* text : types) {
        auto type = event_type_from_text(text);
        ASSERT_TRUE(type.has_value()) << text;
        EXPECT_EQ(doc::enum_text(*type), text);
    }
    for (const char* text : {"Timer_tick", "TIMER_TICK", " timer_tick", "timer_tick ", "", "tick"}) {
        EXPECT_EQ(event_type_from_text(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace norvale::policy
