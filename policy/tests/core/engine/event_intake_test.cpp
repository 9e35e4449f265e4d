// Event intake: the order of its steps (releases, type, staleness, time, event type, payload,
// handler), what each refusal keeps, and the delivery of the child's waiting notifications.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engine/policy_core.hpp"
#include "doc/document.hpp"
#include "engine_fixtures.hpp"
#include "model/request_checks.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr const char* kTime = "2024-03-09T11:00:00Z";
constexpr const char* kAcknowledged = R"({"action_id":"act-9","result":"done"})";

struct EventText {
    std::string event_type = "enforcement_result";
    std::string source = "monitor";
    std::optional<std::int64_t> sequence;
    std::string occurred_at = kTime;
    std::string payload = kAcknowledged;
    std::string type = "event";
    std::string event_id = "e-1";
};

EventEnvelope envelope(const EventText& e) {
    const std::string text = R"({"schema_version":1,"type":")" + e.type + R"(","event_id":")" + e.event_id +
                             R"(","event_type":")" + e.event_type + R"(","source":")" + e.source +
                             R"(","sequence_number":)" + (e.sequence ? std::to_string(*e.sequence) : "null") +
                             R"(,"occurred_at_utc":")" + e.occurred_at + R"(","local_offset_minutes":0,"payload":)" +
                             e.payload + "}";
    auto read = read_event_request(text);
    EXPECT_TRUE(read.has_value()) << text;
    return read.value_or(EventEnvelope{});
}

EventText numbered(std::int64_t sequence, std::string source = "monitor") {
    EventText e;
    e.sequence = sequence;
    e.source = std::move(source);
    return e;
}

QueuedChildNotification queued(const char* request_id) {
    QueuedChildNotification entry;
    entry.subject_platform_id = "1001";
    entry.tracking_key = "app:game";
    entry.display_name = "Game";
    entry.reason_code = "time_extension_request_granted";
    entry.notification_kind = "time_extension_request_granted";
    entry.request_id = request_id;
    entry.granted_minutes = 15;
    return entry;
}

class EventIntake : public testing::Test {
protected:
    // A child with an hour of app:game a day (usage days begin at 04:00 UTC), blocked today although
    // 45 minutes are left.
    void block_with_time_left() {
        PolicyStateParts parts;
        parts.policy_revision = 12;
        parts.policies["1001"] = {};
        parts.time_limit_policies["1001"] = {limit("app", "app:game", "Game", 3600)};
        core->put_policy_in_force(finalize_policy_state(std::move(parts)));
        core->runtime().billable_seconds[blocked_key] = 900;
        core->runtime().blocked_state.insert(blocked_key);
    }
    std::expected<ProcessingResult, Error> submit(const EventText& e) { return core->submit_event(envelope(e)); }

    std::unique_ptr<PolicyCore> core = make_engine();
    std::string blocked_key = build_state_key("1001", "app:game", "2024-03-09");
};

TEST_F(EventIntake, EnforcementResultIsAcknowledgedAndKeepsNothing) {
    const auto before = core->runtime();
    auto result = submit(EventText{});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(doc::write_json(*result),
              R"({"schema_version":1,"type":"processing_result","accepted":true,"disposition":"applied",)"
              R"("event_id":"e-1","state_changed":false,"snapshot_dirty":false,"policy_revision":0,)"
              R"("primary_reason_code":"allowed_tracking_started","reason_codes":["allowed_tracking_started"],)"
              R"("actions":[]})");
    EXPECT_EQ(core->runtime(), before);
}

TEST_F(EventIntake, SequenceNumbersAreComparedPerSource) {
    ASSERT_TRUE(submit(numbered(7)).has_value());

    auto stale = submit(numbered(7));
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(doc::write_json(*stale),
              R"({"schema_version":1,"type":"processing_result","accepted":false,"disposition":"rejected",)"
              R"("event_id":"e-1","state_changed":false,"snapshot_dirty":false,"policy_revision":0,)"
              R"("primary_reason_code":"ignored_stale_event","reason_codes":["ignored_stale_event"],"actions":[]})");
    EXPECT_FALSE(submit(numbered(6)).value().accepted);
    EXPECT_TRUE(submit(numbered(8)).value().accepted);
    EXPECT_TRUE(submit(numbered(5, "agent")).value().accepted);
    EXPECT_TRUE(submit(numbered(5, "Monitor")).value().accepted);

    // An event without a number is never stale and leaves its source's number alone.
    EXPECT_TRUE(submit(EventText{}).value().accepted);
    EXPECT_EQ(core->source_sequence_numbers().latest("monitor"), 8);
    EXPECT_FALSE(submit(numbered(8)).value().accepted);
}

// Each event is refused after its source's number was taken, so the same number comes back stale.
struct RefusedAfterStaleness {
    const char* name;
    EventText event;
    std::string message;
    std::string code = "invalid_event_payload";
};

void PrintTo(const RefusedAfterStaleness& c, std::ostream* os) { *os << c.name; }

class RefusalsAdvanceTheSource : public EventIntake, public testing::WithParamInterface<RefusedAfterStaleness> {};

TEST_P(RefusalsAdvanceTheSource, AndTheSameNumberIsThenStale) {
    EventText event = GetParam().event;
    event.sequence = 9;
    auto refused = submit(event);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::make(GetParam().code, GetParam().message));

    // A stale event is answered before its time, type or payload is looked at.
    auto stale = submit(event);
    ASSERT_TRUE(stale.has_value()) << stale.error().message;
    EXPECT_EQ(stale->disposition, Disposition::rejected);
}

EventText with_type(std::string event_type, std::string payload = kAcknowledged) {
    EventText e;
    e.event_type = std::move(event_type);
    e.payload = std::move(payload);
    return e;
}

EventText with_time(std::string occurred_at) {
    EventText e;
    e.occurred_at = std::move(occurred_at);
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalsAdvanceTheSource,
    testing::Values(
        RefusedAfterStaleness{"unsupported_event_type", with_type("Enforcement_result"), "unsupported event_type"},
        RefusedAfterStaleness{"unreadable_time", with_time("2024-03-09T11:00:00"),
                              "invalid RFC3339 timestamp: expected 'Z', 'z' or an offset such as +02:00"},
        RefusedAfterStaleness{"payload_missing_key", with_type("enforcement_result", R"({"action_id":"act-1"})"),
                              "missing field `result`"},
        RefusedAfterStaleness{"payload_wrong_type", with_type("enforcement_result", R"({"action_id":1,"result":"x"})"),
                              "invalid type: integer `1`, expected a string at action_id"},
        RefusedAfterStaleness{"payload_null", with_type("enforcement_result", "null"),
                              "invalid type: null, expected struct EnforcementResultPayload"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventIntake, WrongDocumentTypeIsRefusedBeforeTheSourceIsAdvanced) {
    EventText event = numbered(3);
    event.type = "Event";
    auto refused = submit(event);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::make("invalid_event_payload", "type must be event"));
    EXPECT_EQ(core->source_sequence_numbers().latest("monitor"), std::nullopt);
    EXPECT_TRUE(submit(numbered(3)).value().accepted);
}

// ---------------------------------------------------------------------------------------------
// Releases and waiting notifications

TEST_F(EventIntake, ReplenishedBlocksAreReleasedFirstAndMakeTheResultAChange) {
    block_with_time_left();
    auto result = submit(EventText{});
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(core->runtime().blocked_state.contains(blocked_key));
    EXPECT_TRUE(result->state_changed);
    EXPECT_TRUE(result->snapshot_dirty);
    EXPECT_EQ(result->policy_revision, 12);
    EXPECT_EQ(result->primary_reason_code, "allowed_tracking_started");
}

TEST_F(EventIntake, ReleasesHappenWhateverBecomesOfTheEvent) {
    const auto refused_after_release = [&](EventText event) {
        block_with_time_left();
        const bool answered = submit(event).has_value();
        return std::pair{answered, !core->runtime().blocked_state.contains(blocked_key)};
    };
    EventText wrong_type;
    wrong_type.type = "tick_request";
    EXPECT_EQ(refused_after_release(wrong_type), std::pair(false, true));
    EXPECT_EQ(refused_after_release(with_type("no_such_event")), std::pair(false, true));
    // An unreadable time releases nothing.
    EXPECT_EQ(refused_after_release(with_time("11:00")), std::pair(false, false));

    // A stale event is answered, with the release reported.
    ASSERT_TRUE(submit(numbered(1)).has_value());
    block_with_time_left();
    auto stale = submit(numbered(1));
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(stale->disposition, Disposition::rejected);
    EXPECT_TRUE(stale->state_changed);
    EXPECT_TRUE(stale->snapshot_dirty);
}

TEST_F(EventIntake, TheInstantIsTakenInUtcAndTheDateFromTheLocalOffset) {
    block_with_time_left();
    core->runtime().billable_seconds[blocked_key] = 3600;  // used up today
    const std::string yesterday = build_state_key("1001", "app:game", "2024-03-08");
    core->runtime().blocked_state.insert(yesterday);
    // 05:30 at +02:00 is 03:30 UTC: with an offset of 0 still yesterday's usage day, whose hour is
    // untouched, so yesterday's block goes and today's stays.
    auto result = submit(with_time("2024-03-09T05:30:00+02:00"));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(core->runtime().blocked_state.contains(yesterday));
    EXPECT_TRUE(core->runtime().blocked_state.contains(blocked_key));
}

TEST_F(EventIntake, WaitingNotificationsLeaveWithTheNextAnswerEvenAStaleOne) {
    ASSERT_TRUE(submit(numbered(4)).has_value());
    core->runtime().pending_child_notifications = {queued("r-1"), queued("r-2")};

    // A refused event leaves them waiting.
    ASSERT_FALSE(submit(with_type("no_such_event")).has_value());
    ASSERT_EQ(core->runtime().pending_child_notifications.size(), 2u);

    auto stale = submit(numbered(4));
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(stale->disposition, Disposition::rejected);
    EXPECT_TRUE(stale->state_changed);
    EXPECT_TRUE(stale->snapshot_dirty);
    ASSERT_EQ(stale->actions.size(), 2u);
    EXPECT_EQ(stale->actions[0].action_id, "act-1");
    EXPECT_EQ(stale->actions[0].request_id, "r-1");
    EXPECT_EQ(stale->actions[1].action_id, "act-2");
    EXPECT_EQ(stale->actions[1].request_id, "r-2");
    EXPECT_TRUE(core->runtime().pending_child_notifications.empty());

    auto next = submit(EventText{});
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(next->actions.empty());
    EXPECT_FALSE(next->state_changed);
}

}  // namespace
}  // namespace norvale::policy
