#include "cloud/events/remote_request_decisions.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace request_decision_reader_cases {

using namespace std::chrono;
using contracts::Timestamp;
using Json = contracts::coding::Json;

Timestamp at(int y, unsigned mo, unsigned d, int h, int mi, int s, int micros = 0) {
    return Timestamp{sys_days(year{y} / mo / d)} + hours(h) + minutes(mi) + seconds(s) + microseconds(micros);
}

std::vector<RemoteRequestDecision> decisionsOf(const char* text) {
    const Json value = Json::parse(text);
    return RemoteRequestDecision::parse(&value);
}

std::vector<RemoteChildBinding> bindingsOf(const char* text) {
    const Json value = Json::parse(text);
    return RemoteChildBinding::parse(&value);
}

TEST(RemoteTimestampReader, ReadsZonedDateTimesWithAndWithoutFraction) {
    const struct {
        const char* json;
        std::optional<Timestamp> expected;
    } cases[] = {
        {R"("2026-03-01T10:15:30Z")", at(2026, 3, 1, 10, 15, 30)},
        {R"("2026-03-01T10:15:30.250Z")", at(2026, 3, 1, 10, 15, 30, 250000)},
        {R"("2026-03-01T10:15:30+02:00")", at(2026, 3, 1, 8, 15, 30)},
        {R"("2026-03-01T10:15:30.5-05:30")", at(2026, 3, 1, 15, 45, 30, 500000)},
        {R"("2026-03-01T10:15:30")", std::nullopt},   // no zone
        {R"("2026-03-01")", std::nullopt},            // a date alone
        {R"("10:15:30Z")", std::nullopt},             // a time alone
        {R"("2026-03-01 10:15:30Z")", std::nullopt},  // no "T"
        {R"("2026-02-30T10:15:30Z")", std::nullopt},  // no such day
        {R"("")", std::nullopt},
        {"1772360130", std::nullopt},                 // seconds since 1970
        {"1772360130.5", std::nullopt},
        {"null", std::nullopt},
        {R"(["2026-03-01T10:15:30Z"])", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json value = Json::parse(c.json);
        EXPECT_EQ(RemoteTimestamp::parse(&value), c.expected) << c.json;
    }
    EXPECT_EQ(RemoteTimestamp::parse(nullptr), std::nullopt);
}

TEST(RemoteRequestDecisionReader, NoListGivesNoDecisions) {
    for (const char* text : {"null", "{}", R"({"request_id":"r1","decided_at":"2026-03-01T10:00:00Z"})",
                             R"("r1")", "7", "[]"}) {
        EXPECT_TRUE(decisionsOf(text).empty()) << text;
    }
    EXPECT_TRUE(RemoteRequestDecision::parse(nullptr).empty());
}

TEST(RemoteRequestDecisionReader, ReadsEveryMemberOfAFullEntry) {
    const auto decisions = decisionsOf(R"([{
        "request_id": "req-1", "child_id": "child-a", "status": "approved",
        "decided_at": "2026-03-01T10:00:00.125Z", "requested_minutes": 30,
        "tracking_key": "app:com.example.game", "note": "ignored"}])");
    ASSERT_EQ(decisions.size(), 1U);
    EXPECT_EQ(decisions[0], (RemoteRequestDecision{.requestId = "req-1",
                                                   .childId = "child-a",
                                                   .status = "approved",
                                                   .decidedAt = at(2026, 3, 1, 10, 0, 0, 125000),
                                                   .requestedMinutes = 30,
                                                   .trackingKey = "app:com.example.game"}));
}

// Each entry breaks one rule; the kept entry after it shows the walk goes on.
TEST(RemoteRequestDecisionReader, SkipsEntriesThatBreakARuleAndReadsTheRest) {
    const struct {
        const char* name;
        const char* entry;
    } skipped[] = {
        {"not an object", R"("req-x")"},
        {"an array", R"(["req-x"])"},
        {"no request id", R"({"decided_at":"2026-03-01T10:00:00Z"})"},
        {"empty request id", R"({"request_id":"","decided_at":"2026-03-01T10:00:00Z"})"},
        {"numeric request id", R"({"request_id":12,"decided_at":"2026-03-01T10:00:00Z"})"},
        {"no decided_at", R"({"request_id":"req-x"})"},
        {"decided_at without zone", R"({"request_id":"req-x","decided_at":"2026-03-01T10:00:00"})"},
        {"decided_at a date alone", R"({"request_id":"req-x","decided_at":"2026-03-01"})"},
        {"decided_at in seconds", R"({"request_id":"req-x","decided_at":1772359200})"},
    };
    for (const auto& c : skipped) {
        const std::string text = std::string("[") + c.entry +
                                 R"(,{"request_id":"kept","decided_at":"2026-03-01T10:00:00Z"}])";
        const auto decisions = decisionsOf(text.c_str());
        ASSERT_EQ(decisions.size(), 1U) << c.name;
        EXPECT_EQ(decisions[0].requestId, "kept") << c.name;
    }
}

TEST(RemoteRequestDecisionReader, LooseMembersFallBackToEmptyOrZero) {
    const struct {
        const char* extra;
        std::int64_t minutes;
        const char* childId;
        const char* status;
        const char* trackingKey;
    } cases[] = {
        {"", 0, "", "", ""},
        {R"(,"requested_minutes":15.9)", 15, "", "", ""},
        {R"(,"requested_minutes":-2.7)", -2, "", "", ""},
        {R"(,"requested_minutes":"30")", 0, "", "", ""},
        {R"(,"requested_minutes":null)", 0, "", "", ""},
        {R"(,"requested_minutes":1e300)", std::numeric_limits<std::int64_t>::max(), "", "", ""},
        {R"(,"child_id":7,"status":true,"tracking_key":["k"])", 0, "", "", ""},
        {R"(,"child_id":" c ","status":"maybe","tracking_key":"")", 0, " c ", "maybe", ""},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(R"([{"request_id":" r ","decided_at":"2026-03-01T10:00:00Z")") +
                                 c.extra + "}]";
        const auto decisions = decisionsOf(text.c_str());
        ASSERT_EQ(decisions.size(), 1U) << c.extra;
        EXPECT_EQ(decisions[0].requestId, " r ") << c.extra;
        EXPECT_EQ(decisions[0].requestedMinutes, c.minutes) << c.extra;
        EXPECT_EQ(decisions[0].childId, c.childId) << c.extra;
        EXPECT_EQ(decisions[0].status, c.status) << c.extra;
        EXPECT_EQ(decisions[0].trackingKey, c.trackingKey) << c.extra;
    }
}

TEST(RemoteRequestDecisionReader, KeepsTheAnswersOrderAndRepeats) {
    const auto decisions = decisionsOf(R"([
        {"request_id":"b","status":"denied","decided_at":"2026-03-01T11:00:00Z"},
        {"request_id":"a","status":"approved","decided_at":"2026-03-01T09:00:00Z"},
        {"request_id":"b","status":"denied","decided_at":"2026-03-01T11:00:00Z"}])");
    ASSERT_EQ(decisions.size(), 3U);
    EXPECT_EQ(decisions[0].requestId, "b");
    EXPECT_EQ(decisions[1].requestId, "a");
    EXPECT_EQ(decisions[2], decisions[0]);
}

TEST(RemoteChildBindingReader, KeepsValidBindingsInOrderWithTheSubjectTrimmed) {
    const auto bindings = bindingsOf(R"([
        {"child_id":" child a ","user_sid":" 501\n"},
        {"child_id":"","user_sid":"502"},
        {"child_id":"child-b","user_sid":"  \t\r\n"},
        {"child_id":"child-c"},
        {"user_sid":"503"},
        {"child_id":9,"user_sid":"504"},
        {"child_id":"child-d","user_sid":505},
        "child-e",
        {"child_id":"child-f","user_sid":"0506","extra":true},
        {"child_id":" child a ","user_sid":"501"}])");
    const std::vector<RemoteChildBinding> expected{
        {.childId = " child a ", .subjectPlatformId = "501"},
        {.childId = "child-f", .subjectPlatformId = "0506"},
        {.childId = " child a ", .subjectPlatformId = "501"},
    };
    EXPECT_EQ(bindings, expected);
}

TEST(RemoteChildBindingReader, NoListGivesNoBindings) {
    for (const char* text : {"null", R"({"child_id":"c","user_sid":"501"})", R"("501")", "[]"}) {
        EXPECT_TRUE(bindingsOf(text).empty()) << text;
    }
    EXPECT_TRUE(RemoteChildBinding::parse(nullptr).empty());
}

}  // namespace request_decision_reader_cases
}  // namespace norvale::daemon
