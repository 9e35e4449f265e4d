// The checks after reading each request document: their order, return codes, error codes and
// messages, and the staleness rule in its place among them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "model/event_sequence_tracker.hpp"
#include "model/request_checks.hpp"

namespace norvale::policy {
namespace {

struct Refused {
    const char* name;
    std::string text;
    int return_code;
    std::string_view code;
    std::string message;  // a message that ends in "..." is compared by its start
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

std::string refused_name(const testing::TestParamInfo<Refused>& info) { return info.param.name; }

void expect_refusal(const RequestRefusal& got, const Refused& want) {
    EXPECT_EQ(got.return_code, want.return_code);
    EXPECT_EQ(got.error.code, want.code);
    EXPECT_FALSE(got.error.retryable);
    if (want.message.ends_with("...")) {
        EXPECT_TRUE(got.error.message.starts_with(want.message.substr(0, want.message.size() - 3))) << got.error.message;
    } else {
        EXPECT_EQ(got.error.message, want.message);
    }
}

// ---------------------------------------------------------------------------------------------

std::string config(const std::string& schema, const std::string& type, const std::string& reset,
                   const std::string& rest = R"("warning_threshold_seconds":[])") {
    return R"({"schema_version":)" + schema + R"(,"type":")" + type +
           R"(","device_id":"dev-1","platform":"linux","day_reset_time_local":")" + reset + R"(",)" + rest + "}";
}

class CoreConfigChecks : public testing::TestWithParam<Refused> {};

TEST_P(CoreConfigChecks, RefuseInOrder) {
    auto result = check_core_config(GetParam().text);
    ASSERT_FALSE(result.has_value());
    expect_refusal(result.error(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreConfigChecks,
    testing::Values(
        Refused{"unreadable", config("1", "core_config", "04:00", R"("x":1)"), 2, error_code::invalid_argument,
                "missing field `warning_threshold_seconds` at line 1 column 117"},
        Refused{"threshold_too_large", config("1", "core_config", "04:00", R"("warning_threshold_seconds":[2147483648])"),
                2, error_code::invalid_argument, "invalid value: integer `2147483648`, expected i32 at warning_threshold_seconds[0] at line 1 column 150"},
        Refused{"schema_fraction", config("1.0", "core_config", "04:00"), 2, error_code::invalid_argument,
                "invalid type: floating point `1.0`, expected u32 at schema_version at line 1 column 21"},
        Refused{"schema_two", config("2", "Core_Config", "bad"), 3, error_code::unsupported_schema_version,
                "schema_version must equal 1"},
        Refused{"type_case", config("1", "Core_config", "bad"), 1, error_code::invalid_argument,
                "type must be core_config"},
        Refused{"reset_time_24", config("1", "core_config", " 24:00 "), 1, error_code::invalid_argument,
                "invalid time value '24:00', expected HH:mm or HH:mm:ss"},
        Refused{"reset_time_words", config("1", "core_config", "7h30"), 1, error_code::invalid_argument,
                "invalid time value '7h30', expected HH:mm or HH:mm:ss"}),
    refused_name);

TEST(CoreConfigChecks, AcceptedConfigurationIsCleaned) {
    auto config_read = check_core_config(config("1", "core_config", "04:30:15",
                                                R"("warning_threshold_seconds":[600,300,300,0,-5])"));
    ASSERT_TRUE(config_read.has_value()) << config_read.error().error.message;
    EXPECT_EQ(*config_read, (CoreConfig{"dev-1", "linux", 4 * 3600 + 30 * 60 + 15, {300, 600}, 300}));

    auto zero_lease = check_core_config(config("1", "core_config", "00:00",
                                               R"("warning_threshold_seconds":[],"lease_duration_seconds":0)"));
    ASSERT_TRUE(zero_lease.has_value());
    EXPECT_EQ(zero_lease->lease_duration_seconds, 0);
    EXPECT_TRUE(zero_lease->warning_thresholds.empty());

    auto null_lease = check_core_config(config("1", "core_config", "00:00",
                                               R"("warning_threshold_seconds":[],"lease_duration_seconds":null)"));
    ASSERT_TRUE(null_lease.has_value());
    EXPECT_EQ(null_lease->lease_duration_seconds, 300);
}

// ---------------------------------------------------------------------------------------------

std::string event(const std::string& schema, const std::string& type, const std::string& event_type,
                  const std::string& occurred_at, const std::string& payload,
                  const std::string& sequence = "null", const std::string& source = "monitor") {
    return R"({"schema_version":)" + schema + R"(,"type":")" + type + R"(","event_id":"e1","event_type":")" +
           event_type + R"(","source":")" + source + R"(","sequence_number":)" + sequence +
           R"(,"occurred_at_utc":")" + occurred_at + R"(","local_offset_minutes":60,"payload":)" + payload + "}";
}

const std::string kTime = "2024-03-09T08:30:00Z";
const std::string kTick = R"({"tick_reason":"x"})";

// What the engine does with an event document before its handler runs, in the fixed order.
struct EventOutcome {
    bool stale = false;
    std::optional<RequestRefusal> refusal;
    std::optional<CheckedEvent> checked;
};

EventOutcome submit(EventSequenceTracker& tracker, const std::string& text) {
    auto envelope = read_event_request(text);
    if (!envelope) return {false, envelope.error(), std::nullopt};
    if (auto refusal = check_event_type(*envelope)) return {false, std::move(*refusal), std::nullopt};
    if (!tracker.admit(envelope->source, envelope->sequence_number)) return {true, std::nullopt, std::nullopt};
    auto checked = check_event_content(*envelope, "dev-1", "linux");
    if (!checked) return {false, checked.error(), std::nullopt};
    return {false, std::nullopt, std::move(*checked)};
}

class EventChecks : public testing::TestWithParam<Refused> {};

TEST_P(EventChecks, RefuseInOrder) {
    EventSequenceTracker tracker;
    auto outcome = submit(tracker, GetParam().text);
    ASSERT_TRUE(outcome.refusal.has_value());
    expect_refusal(*outcome.refusal, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventChecks,
    testing::Values(
        Refused{"payload_missing",
                R"({"schema_version":1,"type":"event","event_id":"e","event_type":"timer_tick","source":"s","occurred_at_utc":"x","local_offset_minutes":0})",
                5, error_code::invalid_event_payload, "missing field `payload` at line 1 column 136"},
        Refused{"schema_two", event("2", "Event", "nope", "bad", "null"), 5, error_code::unsupported_schema_version,
                "schema_version must equal 1"},
        Refused{"type_case", event("1", "Event", "nope", "bad", "null"), 5, error_code::invalid_event_payload,
                "type must be event"},
        Refused{"bad_timestamp_before_type", event("1", "event", "nope", "2024-03-09T08:30:00", "null"), 5,
                error_code::invalid_event_payload, "invalid RFC3339 timestamp: ..."},
        Refused{"trailing_space_in_timestamp", event("1", "event", "timer_tick", kTime + " ", kTick), 5,
                error_code::invalid_event_payload, "invalid RFC3339 timestamp: ..."},
        Refused{"event_type_case", event("1", "event", "Timer_tick", kTime, kTick), 5,
                error_code::invalid_event_payload, "unsupported event_type"},
        Refused{"event_type_blank_around", event("1", "event", " timer_tick", kTime, kTick), 5,
                error_code::invalid_event_payload, "unsupported event_type"},
        Refused{"payload_null", event("1", "event", "session_locked", kTime, "null"), 5,
                error_code::invalid_event_payload, "invalid type: null, expected struct SessionActivityPayload"},
        Refused{"payload_unreadable", event("1", "event", "timer_tick", kTime, "{}"), 5,
                error_code::invalid_event_payload, "missing field `tick_reason`"}),
    refused_name);

TEST(EventChecks, AcceptedEventCarriesItsInstantTypeAndPayload) {
    EventSequenceTracker tracker;
    auto outcome = submit(tracker, event("1", "event", "timer_tick", "2024-03-09 08:30:00+01:00",
                                         R"({"tick_reason":"a","tick_reason":"usage_flush"})"));
    ASSERT_TRUE(outcome.checked.has_value()) << outcome.refusal->error.message;
    EXPECT_EQ(outcome.checked->occurred_at, parse_utc("2024-03-09T07:30:00Z").value());
    EXPECT_EQ(outcome.checked->type, EventType::timer_tick);
    EXPECT_EQ(std::get<TimerTickPayload>(outcome.checked->payload).tick_reason, "usage_flush");
}

TEST(EventChecks, StaleEventsAreSetAsideBeforeTheLaterChecks) {
    EventSequenceTracker tracker;
    EXPECT_TRUE(submit(tracker, event("1", "event", "timer_tick", kTime, kTick, "7")).checked.has_value());
    // the same number again is stale, even with content that would fail
    EXPECT_TRUE(submit(tracker, event("1", "event", "Timer_tick", "bad", "null", "7")).stale);
    // another source counts apart; no number is never stale
    EXPECT_TRUE(submit(tracker, event("1", "event", "timer_tick", kTime, kTick, "7", "agent")).checked.has_value());
    EXPECT_TRUE(submit(tracker, event("1", "event", "timer_tick", kTime, kTick)).checked.has_value());
    // an event refused for its timestamp still advances its source
    auto bad_time = submit(tracker, event("1", "event", "timer_tick", "08:30", kTick, "8"));
    ASSERT_TRUE(bad_time.refusal.has_value());
    EXPECT_TRUE(bad_time.refusal->error.message.starts_with("invalid RFC3339 timestamp: "));
    EXPECT_TRUE(submit(tracker, event("1", "event", "timer_tick", kTime, kTick, "8")).stale);
    // while one refused before the staleness step does not
    EXPECT_TRUE(submit(tracker, event("2", "event", "timer_tick", kTime, kTick, "9")).refusal.has_value());
    EXPECT_TRUE(submit(tracker, event("1", "event", "timer_tick", kTime, kTick, "9")).checked.has_value());
}

// ---------------------------------------------------------------------------------------------

std::string tick(const std::string& schema, const std::string& type, const std::string& occurred_at) {
    return R"({"schema_version":)" + schema + R"(,"type":")" + type + R"(","occurred_at_utc":")" + occurred_at +
           R"(","local_offset_minutes":0,"tick_reason":"shutdown_flush"})";
}

std::string query(const std::string& schema, const std::string& type, const std::string& occurred_at) {
    return R"({"schema_version":)" + schema + R"(,"type":")" + type + R"(","occurred_at_utc":")" + occurred_at +
           R"(","local_offset_minutes":0,"subject_platform_id":"501"})";
}

class TickChecks : public testing::TestWithParam<Refused> {};

TEST_P(TickChecks, RefuseInOrder) {
    auto result = check_tick_request(GetParam().text);
    ASSERT_FALSE(result.has_value());
    expect_refusal(result.error(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickChecks,
    testing::Values(Refused{"unreadable", tick("1", "tick_request", kTime) + "x", 5, error_code::invalid_event_payload,
                            "syntax error while parsing value..."},
                    Refused{"schema_two", tick("2", "nope", "bad"), 5, error_code::unsupported_schema_version,
                            "schema_version must equal 1"},
                    Refused{"type_case", tick("1", "Tick_request", "bad"), 5, error_code::invalid_event_payload,
                            "type must be tick_request"},
                    Refused{"bad_timestamp", tick("1", "tick_request", "2024-03-09T25:00:00Z"), 5,
                            error_code::invalid_event_payload, "invalid RFC3339 timestamp: ..."}),
    refused_name);

class StatusQueryChecks : public testing::TestWithParam<Refused> {};

TEST_P(StatusQueryChecks, RefuseInOrder) {
    auto result = check_status_query(GetParam().text);
    ASSERT_FALSE(result.has_value());
    expect_refusal(result.error(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusQueryChecks,
    testing::Values(Refused{"unreadable", R"({"schema_version":1})", 7, error_code::invalid_query_payload,
                            "missing field `type` at line 1 column 20"},
                    Refused{"schema_two", query("2", "nope", "bad"), 7, error_code::unsupported_schema_version,
                            "schema_version must equal 1"},
                    Refused{"type_case", query("1", "Status_query", "bad"), 7, error_code::invalid_query_payload,
                            "type must be status_query"},
                    Refused{"bad_timestamp", query("1", "status_query", "2024-03-09"), 7,
                            error_code::invalid_query_payload, "invalid RFC3339 timestamp: ..."}),
    refused_name);

TEST(TickAndQueryChecks, AcceptedRequestsCarryTheirInstant) {
    auto tick_read = check_tick_request(tick("1", "tick_request", "2024-03-09t08:30:00.25z"));
    ASSERT_TRUE(tick_read.has_value()) << tick_read.error().error.message;
    EXPECT_EQ(tick_read->occurred_at, parse_utc("2024-03-09T08:30:00.250Z").value());
    EXPECT_EQ(tick_read->request.tick_reason, "shutdown_flush");

    auto query_read = check_status_query(query("1", "status_query", "2024-03-09T08:30:00-05:30"));
    ASSERT_TRUE(query_read.has_value()) << query_read.error().error.message;
    EXPECT_EQ(query_read->occurred_at, parse_utc("2024-03-09T14:00:00Z").value());
    EXPECT_EQ(query_read->request.include_runtime_ids, std::nullopt);
}

}  // namespace
}  // namespace norvale::policy
