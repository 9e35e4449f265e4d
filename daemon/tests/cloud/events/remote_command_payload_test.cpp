// A parent command's payload values as texts, and the details that go into the command's
// diagnostic record.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "cloud/events/remote_command_payload.hpp"

namespace norvale::daemon {
namespace remote_command_payload_cases {

using namespace std::chrono;
using Json = contracts::coding::Json;

TEST(RemoteCommandPayload, EveryKindOfValueAsText) {
    const Json payload = Json::parse(R"({
        "minutes": 30, "urgent": true, "quiet": false, "gone": null, "ratio": 1.5, "whole": 30.0, "below": -4,
        "large": 1e21, "tiny": -1e-7,
        "huge": 18446744073709551615, "text": "plain/ text", "Minutes": "upper",
        "list": [3, "a/b", {"z": 1, "a": 2}, null], "nested": {"b": [1], "a": "x"}, "empty": {}
    })");
    const RemoteCommandPayload expected{
        {"minutes", "30"},
        {"urgent", "true"},
        {"quiet", "false"},
        {"ratio", "1.5"},
        {"whole", "30"},
        {"below", "-4"},
        {"large", "1000000000000000000000"},
        {"tiny", "-0.0000001"},
        {"huge", "18446744073709551615"},
        {"text", "plain/ text"},
        {"Minutes", "upper"},
        {"list", R"([3,"a\/b",{"a":2,"z":1},null])"},
        {"nested", R"({"a":"x","b":[1]})"},
        {"empty", "{}"},
    };
    EXPECT_EQ(stringifyPayload(payload), expected);
}

TEST(RemoteCommandPayload, AnythingButAnObjectIsEmpty) {
    for (const char* text : {"[1, 2]", R"("minutes")", "null", "7", "true"}) {
        EXPECT_TRUE(stringifyPayload(Json::parse(text)).empty()) << text;
    }
}

TEST(RemoteCommandDetails, ByExactKeyWithTheTimestampOfTheMinutes) {
    const contracts::Timestamp now = sys_days{year{2026} / 12 / 14} + hours(10) + milliseconds(250);
    using Map = std::map<std::string, std::string>;
    const struct {
        RemoteCommandPayload payload;
        Map details;
    } cases[] = {
        {{}, {}},
        {{{"tracking_key", "app:game"}, {"target_key", "app:other"}}, {{"tracking_key", "app:game"}}},
        {{{"target_key", "app:other"}}, {{"tracking_key", "app:other"}}},
        {{{"target_kind", "app"}, {"message_id", "m-1"}, {"Tracking_Key", "wrong case"}, {"Minutes", "5"}},
         {{"target_kind", "app"}, {"message_id", "m-1"}}},
        {{{"minutes", "15"}},
         {{"value_minutes", "15"}, {"value_timestamp", "2026-12-14T10:15:00.250Z"}}},
        {{{"value_minutes", "5"}, {"minutes", "9"}},
         {{"value_minutes", "5"}, {"value_timestamp", "2026-12-14T10:05:00.250Z"}}},
        {{{"duration_minutes", "+90"}}, {{"value_timestamp", "2026-12-14T11:30:00.250Z"}}},
        {{{"unlock_minutes", "1"}, {"duration_minutes", "not a number"}}, {}},  // the first present decides
        {{{"minutes", "0"}}, {{"value_minutes", "0"}}},
        {{{"minutes", "-5"}}, {{"value_minutes", "-5"}}},
        {{{"minutes", "5.0"}}, {{"value_minutes", "5.0"}}},
        {{{"minutes", " 5"}}, {{"value_minutes", " 5"}}},
        {{{"minutes", "99999999999999999999"}}, {{"value_minutes", "99999999999999999999"}}},
        {{{"minutes", "10"}, {"until", "2027-01-01T00:00:00Z"}},
         {{"value_minutes", "10"}, {"value_timestamp", "2027-01-01T00:00:00Z"}}},
        {{{"expires_at", "e"}, {"until", "u"}, {"unlock_until", "uu"}}, {{"value_timestamp", "uu"}}},
        {{{"expires_at", "e"}, {"temporary_unlock_until", "t"}, {"value_timestamp", "v"}}, {{"value_timestamp", "v"}}},
        {{{"expires_at", ""}}, {{"value_timestamp", ""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(applyDetails(c.payload, now), c.details) << ::testing::PrintToString(c.payload);
    }
}

TEST(RemoteCommandDetails, MinutesFarBeyondTheCalendarStopAtItsEnd) {
    const contracts::Timestamp now = sys_days{year{2026} / 12 / 14};
    const auto details = applyDetails({{"minutes", "9000000000000"}}, now);
    ASSERT_TRUE(details.contains("value_timestamp"));
    EXPECT_TRUE(details.at("value_timestamp").starts_with("9999-12-31T23:59:59")) << details.at("value_timestamp");
}

}  // namespace remote_command_payload_cases
}  // namespace norvale::daemon
