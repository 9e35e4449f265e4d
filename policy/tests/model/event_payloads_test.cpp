// Each event type selects its payload record, and the plain payload records read as the events need.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "doc/document.hpp"
#include "model/event_payload.hpp"

namespace norvale::policy {
namespace {

struct Case {
    const char* name;
    const char* event_type;
    std::string payload;
    std::string expected;  // the record written back when reading succeeds, else the error text
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Reads the payload as the engine gets it: parsed into a value, then selected by event type.
std::string read_payload(const char* event_type, const std::string& text) {
    auto value = doc::parse_value(text);
    if (!value) return "parse: " + value.error().message;
    auto type = event_type_from_text(event_type);
    if (!type) return "no such event type";
    auto payload = read_event_payload(*type, *value, "dev-1", "linux");
    if (!payload) return payload.error().message;
    return std::visit(
        [](const auto& record) -> std::string {
            using T = std::decay_t<decltype(record)>;
            if constexpr (doc::DescribedRecord<T>) return doc::write_json(record);
            else return "process event";
        },
        *payload);
}

class EventPayloadRecord : public testing::TestWithParam<Case> {};

TEST_P(EventPayloadRecord, GivesRecordOrError) {
    EXPECT_EQ(read_payload(GetParam().event_type, GetParam().payload), GetParam().expected);
}

const std::string kNoSession = R"({"device_id":null,"platform":null,"subject_platform_id":null})";

INSTANTIATE_TEST_SUITE_P(
    Cases, EventPayloadRecord,
    testing::Values(
        Case{"session_locked_empty_object", "session_locked", "{}", kNoSession},
        Case{"session_idle_ended_empty_object", "session_idle_ended", "{}", kNoSession},
        Case{"session_unlocked_three_nulls", "session_unlocked", "[null,null,null]", kNoSession},
        Case{"session_unlocked_empty_array", "session_unlocked", "[]",
             "invalid length 0, expected struct SessionActivityPayload with 3 elements"},
        Case{"session_unlocked_two_nulls", "session_unlocked", "[null,null]",
             "invalid length 2, expected struct SessionActivityPayload with 3 elements"},
        Case{"session_unlocked_four_nulls", "session_unlocked", "[null,null,null,null]",
             "invalid length 4, expected struct SessionActivityPayload with 3 elements"},
        Case{"session_payload_null", "session_idle_started", "null",
             "invalid type: null, expected struct SessionActivityPayload"},
        Case{"session_payload_text", "session_locked", R"("501")",
             "invalid type: string \"501\", expected struct SessionActivityPayload"},
        Case{"session_texts_kept_untrimmed", "session_locked", R"({"subject_platform_id":" 501 ","x":[1,2]})",
             R"({"device_id":null,"platform":null,"subject_platform_id":" 501 "})"},
        Case{"timer_tick_without_reason", "timer_tick", "{}", "missing field `tick_reason`"},
        Case{"timer_tick_null_reason", "timer_tick", R"({"tick_reason":null})",
             "invalid type: null, expected a string at tick_reason"},
        Case{"timer_tick_empty_reason", "timer_tick", R"({"tick_reason":""})", R"({"tick_reason":""})"},
        Case{"timer_tick_repeated_key_last_wins", "timer_tick", R"({"tick_reason":"a","tick_reason":"usage_flush"})",
             R"({"tick_reason":"usage_flush"})"},
        Case{"process_stopped_negative_id", "process_stopped", R"({"process_id":-1})",
             R"({"device_id":null,"platform":null,"subject_platform_id":null,"process_id":-1})"},
        Case{"process_stopped_id_beyond_i32", "process_stopped", R"({"process_id":2147483648})",
             "invalid value: integer `2147483648`, expected i32 at process_id"},
        Case{"process_stopped_id_fraction", "process_stopped", R"({"process_id":12.5})",
             "invalid type: floating point `12.5`, expected i32 at process_id"},
        Case{"process_stopped_id_exponent", "process_stopped", R"({"process_id":1e3})",
             "invalid type: floating point `1000.0`, expected i32 at process_id"},
        Case{"process_stopped_id_text", "process_stopped", R"({"process_id":"5"})",
             "invalid type: string \"5\", expected i32 at process_id"},
        Case{"process_stopped_wrong_type_reported_before_missing_key", "process_stopped", R"({"platform":5})",
             "invalid type: integer `5`, expected a string at platform"},
        Case{"foreground_null_process", "foreground_app_changed", R"({"subject_platform_id":"501","process_id":null})",
             R"({"device_id":null,"platform":null,"subject_platform_id":"501","process_id":null})"},
        Case{"group_visible_as_number", "group_visibility_changed", R"({"tracking_key":"group:g","visible":1})",
             "invalid type: integer `1`, expected a boolean at visible"},
        Case{"group_visible_as_text", "group_visibility_changed", R"({"tracking_key":"group:g","visible":"true"})",
             "invalid type: string \"true\", expected a boolean at visible"},
        Case{"group_visible_missing", "group_visibility_changed", R"({"tracking_key":"group:g"})",
             "missing field `visible`"},
        Case{"group_visible", "group_visibility_changed", R"({"tracking_key":"group:g","visible":false,"extra":[[]]})",
             R"({"device_id":null,"platform":null,"subject_platform_id":null,"tracking_key":"group:g","visible":false})"},
        Case{"request_more_time_zero_minutes", "request_more_time",
             R"({"request_id":"r1","tracking_key":"app:game","requested_minutes":0})",
             R"({"subject_platform_id":null,"request_id":"r1","tracking_key":"app:game","display_name":null,"requested_minutes":0,"message":null})"},
        Case{"request_more_time_negative_minutes", "request_more_time",
             R"(["501","r1","app:game","Game",-5,"please"])",
             R"({"subject_platform_id":"501","request_id":"r1","tracking_key":"app:game","display_name":"Game","requested_minutes":-5,"message":"please"})"},
        Case{"request_more_time_without_request_id", "request_more_time",
             R"({"tracking_key":"app:game","requested_minutes":15})", "missing field `request_id`"},
        Case{"remote_usage", "remote_usage_observed",
             R"({"tracking_key":"app:game","remote_consumed_seconds":600,"usage_date":"not a date"})",
             R"({"subject_platform_id":null,"tracking_key":"app:game","remote_consumed_seconds":600,"usage_date":"not a date"})"},
        Case{"remote_usage_without_date", "remote_usage_observed",
             R"({"tracking_key":"app:game","remote_consumed_seconds":600})", "missing field `usage_date`"},
        Case{"enforcement_result_any_text", "enforcement_result", R"({"action_id":"a1","result":"¿quién sabe?"})",
             R"({"action_id":"a1","result":"¿quién sabe?","message":null})"},
        Case{"enforcement_result_malformed", "enforcement_result", R"({"action_id":"a1","result":false})",
             "invalid type: boolean `false`, expected a string at result"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(EventPayloadSelection, EachEventTypeSelectsItsRecord) {
    const struct {
        const char* event_type;
        const char* payload;
        std::size_t index;
    } cases[] = {
        {"timer_tick", R"({"tick_reason":"x"})", 0},
        {"process_started", R"({"process_id":1,"raw_process_name":"a","path_present":false,"is_trusted_location":false})", 1},
        {"process_stopped", R"({"process_id":1})", 2},
        {"process_snapshot_batch", R"({"scope":"all","observations":[]})", 3},
        {"session_locked", "{}", 4},
        {"session_unlocked", "{}", 4},
        {"session_idle_started", "{}", 4},
        {"session_idle_ended", "{}", 4},
        {"request_more_time", R"({"request_id":"r","tracking_key":"k","requested_minutes":5})", 5},
        {"remote_usage_observed", R"({"tracking_key":"k","remote_consumed_seconds":1,"usage_date":"d"})", 6},
        {"foreground_app_changed", "{}", 7},
        {"group_visibility_changed", R"({"tracking_key":"k","visible":true})", 8},
        {"enforcement_result", R"({"action_id":"a","result":"ok"})", 9},
    };
    for (const auto& c : cases) {
        auto value = doc::parse_value(c.payload);
        ASSERT_TRUE(value.has_value());
        auto payload = read_event_payload(*event_type_from_text(c.event_type), *value, "dev-1", "linux");
        ASSERT_TRUE(payload.has_value()) << c.event_type << ": " << payload.error().message;
        EXPECT_EQ(payload->index(), c.index) << c.event_type;
    }
}

TEST(EventPayloadSelection, ThePayloadOfAnotherTypeFailsItsRecord) {
    auto value = doc::parse_value(R"({"tick_reason":"x"})");
    ASSERT_TRUE(value.has_value());
    auto payload = read_event_payload(EventType::process_stopped, *value, "dev-1", "linux");
    ASSERT_FALSE(payload.has_value());
    EXPECT_EQ(payload.error().message, "missing field `process_id`");
}

}  // namespace
}  // namespace norvale::policy
