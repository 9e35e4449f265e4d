// norvale_core_submit_event through the built library: the exact answer to stale events, to
// refusals after the staleness rule and to an enforcement result.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "c_buffer.hpp"
#include "norvale_policy_core.h"

namespace norvale::policy::testing_c {
namespace {

const std::string kConfig =
    R"({"schema_version":1,"type":"core_config","device_id":"dev-1","platform":"linux",)"
    R"("day_reset_time_local":"04:00","warning_threshold_seconds":[600,300]})";

struct Event {
    std::string event_type = "enforcement_result";
    std::string sequence = "null";
    std::string occurred_at = "2024-03-09T08:30:00Z";
    std::string payload = R"({"action_id":"act-4","result":"terminated","message":"gone"})";
    std::string source = "process_stop";
    std::string type = "event";

    std::string text() const {
        return R"({"schema_version":1,"type":")" + type + R"(","event_id":"ev-)" + sequence +
               R"(","event_type":")" + event_type + R"(","source":")" + source + R"(","sequence_number":)" +
               sequence + R"(,"occurred_at_utc":")" + occurred_at + R"(","local_offset_minutes":60,"payload":)" +
               payload + "}";
    }
};

Event numbered(const std::string& sequence) {
    Event e;
    e.sequence = sequence;
    return e;
}

std::string processing_result(const std::string& event_id, bool stale) {
    const std::string reason = stale ? "ignored_stale_event" : "allowed_tracking_started";
    return std::string(R"({"schema_version":1,"type":"processing_result","accepted":)") + (stale ? "false" : "true") +
           R"(,"disposition":")" + (stale ? "rejected" : "applied") + R"(","event_id":")" + event_id +
           R"(","state_changed":false,"snapshot_dirty":false,"policy_revision":0,"primary_reason_code":")" + reason +
           R"(","reason_codes":[")" + reason + R"("],"actions":[]})";
}

const std::string kApplied7 = processing_result("ev-7", false);
const std::string kStale7 = processing_result("ev-7", true);

class SubmitEvent : public testing::Test {
protected:
    SubmitEvent() {
        Buffer buffer;
        if (norvale_core_create(bytes(kConfig), kConfig.size(), &handle_, buffer.out()) != 0) {
            ADD_FAILURE() << buffer.text();
        }
    }
    ~SubmitEvent() override {
        if (handle_ != nullptr) norvale_core_destroy(handle_);
    }

    // The return code and the whole document written.
    std::pair<std::int32_t, std::string> submit(const Event& event) {
        const std::string text = event.text();
        Buffer buffer;
        const std::int32_t code = norvale_core_submit_event(handle_, bytes(text), text.size(), buffer.out());
        return {code, buffer.text()};
    }

    void* handle_ = nullptr;
};

using Answer = std::pair<std::int32_t, std::string>;

TEST_F(SubmitEvent, EnforcementResultIsAcknowledged) {
    EXPECT_EQ(submit(Event{}), Answer(0, processing_result("ev-null", false)));
    EXPECT_EQ(submit(Event{}), Answer(0, processing_result("ev-null", false)));
}

TEST_F(SubmitEvent, TheSameSequenceNumberTwiceIsStale) {
    EXPECT_EQ(submit(numbered("7")), Answer(0, kApplied7));
    EXPECT_EQ(submit(numbered("7")), Answer(0, kStale7));
    EXPECT_EQ(submit(numbered("8")), Answer(0, processing_result("ev-8", false)));
    Event other_source = numbered("7");
    other_source.source = "sweep";
    EXPECT_EQ(submit(other_source), Answer(0, kApplied7));
}

TEST_F(SubmitEvent, AStaleEventIsAnsweredBeforeItsContentIsChecked) {
    ASSERT_EQ(submit(numbered("7")).first, 0);
    Event stale = numbered("7");
    stale.occurred_at = "yesterday";
    stale.event_type = "no_such_event";
    stale.payload = "null";
    EXPECT_EQ(submit(stale), Answer(0, kStale7));
}

struct RefusalCase {
    const char* name;
    Event event;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SubmitEventRefusals : public SubmitEvent, public testing::WithParamInterface<RefusalCase> {};

// Refused with its exact error document, after its source's number was taken.
TEST_P(SubmitEventRefusals, AdvanceTheSourceBeforeTheirCheck) {
    Event event = GetParam().event;
    event.sequence = "9";
    EXPECT_EQ(submit(event), Answer(5, error_document("invalid_event_payload", GetParam().message)));
    EXPECT_EQ(submit(numbered("9")), Answer(0, processing_result("ev-9", true)));
}

Event changed(std::string Event::*member, std::string value) {
    Event e;
    e.*member = std::move(value);
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubmitEventRefusals,
    testing::Values(
        RefusalCase{"unsupported_event_type", changed(&Event::event_type, "process_started "),
                    "unsupported event_type"},
        RefusalCase{"unreadable_time", changed(&Event::occurred_at, "2024-03-09"),
                    "invalid RFC3339 timestamp: expected 'T', 't' or a single space between date and time"},
        RefusalCase{"payload_missing_key", changed(&Event::payload, R"({"result":"terminated"})"),
                    "missing field `action_id`"},
        RefusalCase{"payload_not_an_object", changed(&Event::payload, R"("terminated")"),
                    R"(invalid type: string "terminated", expected struct EnforcementResultPayload)"},
        RefusalCase{"payload_array_too_short", changed(&Event::payload, R"(["act-4"])"),
                    "invalid length 1, expected struct EnforcementResultPayload with 3 elements"},
        RefusalCase{"process_id_beyond_i32",
                    [] {
                        Event e;
                        e.event_type = "process_stopped";
                        e.payload = R"({"process_id":2147483648})";
                        return e;
                    }(),
                    "invalid value: integer `2147483648`, expected i32 at process_id"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubmitEvent, AWrongDocumentTypeLeavesTheSourceAlone) {
    Event wrong = numbered("7");
    wrong.type = "events";
    EXPECT_EQ(submit(wrong), Answer(5, error_document("invalid_event_payload", "type must be event")));
    EXPECT_EQ(submit(numbered("7")), Answer(0, kApplied7));
}

}  // namespace
}  // namespace norvale::policy::testing_c
