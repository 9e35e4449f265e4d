#include "norvale/contracts/companion_response.hpp"

#include <gtest/gtest.h>

#include "norvale/contracts/companion_coding.hpp"
#include "utc_time.hpp"

namespace norvale::contracts {
namespace {

using namespace std::chrono;
using coding::Json;

template <class T>
std::expected<T, coding::CodingError> decodeJson(const Json& json) {
    return CompanionCoding::makeDecoder().decodeJson<T>(json);
}

template <class T>
Json encodeJson(const T& record) {
    auto json = CompanionCoding::makeEncoder().encodeJson(record);
    EXPECT_TRUE(json.has_value()) << json.error().message;
    return json.value_or(Json());
}

// A response that holds every required key and nothing else.
Json minimalResponse() {
    return Json::parse(R"({"service_name":"Norvale.Vantor.MR","service_status":"Running",)"
                       R"("generated_at_utc":"2025-03-01T10:15:30Z","statuses":[],"notifications":[],)"
                       R"("watched_apps":[],"path_permission_requests":[],"unknown_app_candidates":[],"error":""})");
}

CompanionPipeResponse fullResponse() {
    return CompanionPipeResponse{
        .generatedAtUtc = utcAt(2025, 3, 1, 10, 15, 30, 250),
        .statuses = {{"app:game", "Game", "warning", "warning_threshold", "", 300, 3300, 3600,
                      utcAt(2025, 3, 1, 10, 15, 0), utcAt(2025, 3, 1, 11, 0, 0)},
                     {"screen", "Screen time", "allowed", "ok", "msg", -1, 0, 0, utcAt(2025, 3, 1, 10, 15, 0), {}}},
        .notifications = {{"501", "warning", "Game", "app:game", "/usr/bin/game", 300, utcAt(2025, 3, 1, 10, 14, 0),
                           "Five minutes left", "req-1"},
                          {"501", "blocked", "Game", "app:game", "/usr/bin/game", {}, utcAt(2025, 3, 1, 10, 14, 1), {},
                           {}}},
        .watchedApps = {{"app:game", "Game", "running", 3600, {}, 3, {11, 12}}},
        .pathPermissionRequests = {{"path:/tmp/x", "x", "/tmp/x", utcAt(2025, 3, 1, 9, 0, 0), utcAt(2025, 3, 1, 9, 1, 0),
                                    "requested"}},
        .unknownAppCandidates = {{"Tool", "/opt/tool", utcAt(2025, 3, 1, 8, 0, 0), utcAt(2025, 3, 1, 9, 0, 0), 4}},
        .deviceLockCommand = CompanionDeviceLockCommand{"lock-1", "screen", "Screen time", "Locking", 60,
                                                        utcAt(2025, 3, 1, 10, 16, 30), false, 2},
        .controlResult = CompanionControlResult{"app:game", "Game", "pause", 2, 1, true, "Paused", "paused", {}},
        .guidanceMessages = {{"m-1", "c-1", "501", "nudge", "Hi", "Bed time", {"ok", "5 more"}, true,
                              utcAt(2025, 3, 1, 10, 0, 0)}},
        .webVerdicts = {{"a.example", "web:example", "block", 0, "Blocked", "d-1"},
                        {"b.example", "web:example", "allow", {}, "", {}}},
    };
}

// What each response key does when it is missing and when it is null: fail with a code, or read
// as absent / empty.
TEST(CompanionResponseCoding, RequiredTolerantAndOptionalKeys) {
    const struct {
        const char* key;
        const char* whenMissing;  // error code, or "" when the response still reads
        const char* whenNull;
    } cases[] = {
        {"service_name", "missing_key", "missing_value"},
        {"service_status", "missing_key", "missing_value"},
        {"generated_at_utc", "missing_key", "missing_value"},
        {"statuses", "missing_key", "missing_value"},
        {"notifications", "missing_key", "missing_value"},
        {"watched_apps", "missing_key", "missing_value"},
        {"path_permission_requests", "missing_key", "missing_value"},
        {"unknown_app_candidates", "missing_key", "missing_value"},
        {"device_lock_command", "", ""},
        {"control_result", "", ""},
        {"guidance_messages", "", ""},
        {"web_verdicts", "", ""},
        {"error", "missing_key", "missing_value"},
    };
    for (const auto& c : cases) {
        Json missing = minimalResponse();
        missing.erase(c.key);
        Json null = minimalResponse();
        null[c.key] = nullptr;
        for (const auto& [json, code] : {std::pair{missing, c.whenMissing}, std::pair{null, c.whenNull}}) {
            const auto response = decodeJson<CompanionPipeResponse>(json);
            if (std::string_view(code).empty()) {
                ASSERT_TRUE(response.has_value()) << c.key << ": " << response.error().message;
                EXPECT_FALSE(response->deviceLockCommand.has_value());
                EXPECT_FALSE(response->controlResult.has_value());
                EXPECT_TRUE(response->guidanceMessages.empty());
                EXPECT_TRUE(response->webVerdicts.empty());
            } else {
                ASSERT_FALSE(response.has_value()) << c.key;
                EXPECT_EQ(response.error().code(), code) << c.key;
                EXPECT_EQ(response.error().path, c.key);
            }
        }
    }
}

TEST(CompanionResponseCoding, FirstMissingFieldInDeclaredOrderIsNamed) {
    const auto response = decodeJson<CompanionPipeResponse>(Json{{"service_name", "Norvale.Vantor.MR"}});
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code(), "missing_key");
    EXPECT_EQ(response.error().path, "service_status");
}

TEST(CompanionResponseCoding, OneFaultyElementFailsTheWholeResponse) {
    Json json = encodeJson(fullResponse());
    json["notifications"][1].erase("created_at_utc");
    auto response = decodeJson<CompanionPipeResponse>(json);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().path, "notifications[1].created_at_utc");

    json = encodeJson(fullResponse());
    json["device_lock_command"].erase("unlock_count");
    response = decodeJson<CompanionPipeResponse>(json);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().path, "device_lock_command.unlock_count");

    json = encodeJson(fullResponse());
    json["web_verdicts"][0].erase("message");
    response = decodeJson<CompanionPipeResponse>(json);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().path, "web_verdicts[0].message");

    json = encodeJson(fullResponse());
    json["watched_apps"][0]["active_process_ids"] = nullptr;
    response = decodeJson<CompanionPipeResponse>(json);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code(), "missing_value");
}

TEST(CompanionResponseCoding, WritesEveryListAndLeavesAbsentFieldsOut) {
    CompanionPipeResponse response;
    response.generatedAtUtc = utcAt(2025, 3, 1, 10, 15, 30);
    response.statuses = {{"screen", "Screen", "allowed", "ok", "", 1, 2, 3, utcAt(2025, 3, 1, 10, 0, 0), {}}};
    response.watchedApps = {{"app:a", "A", "idle", 60, {}, 0, {}}};
    response.notifications = {{"501", "warning", "A", "app:a", "/bin/a", {}, utcAt(2025, 3, 1, 10, 0, 0), {}, {}}};
    response.pathPermissionRequests = {{"path:/x", "x", "/x", utcAt(2025, 3, 1, 9, 0, 0), {}, "blocked"}};
    response.controlResult = CompanionControlResult{"app:a", "A", "stop", 1, 1, true, "Done", {}, {}};
    const Json json = encodeJson(response);

    EXPECT_EQ(json, Json::parse(R"({
        "service_name":"Norvale.Vantor.MR","service_status":"Running","generated_at_utc":"2025-03-01T10:15:30.000Z",
        "statuses":[{"tracking_key":"screen","display_name":"Screen","state":"allowed","reason_code":"ok",
                     "status_message":"","remaining_seconds":1,"used_seconds":2,"daily_limit_seconds":3,
                     "updated_at_utc":"2025-03-01T10:00:00.000Z"}],
        "notifications":[{"user_sid":"501","kind":"warning","app_name":"A","tracking_key":"app:a",
                          "executable_path":"/bin/a","created_at_utc":"2025-03-01T10:00:00.000Z"}],
        "watched_apps":[{"tracking_key":"app:a","display_name":"A","state":"idle","daily_limit_seconds":60,
                         "active_process_count":0,"active_process_ids":[]}],
        "path_permission_requests":[{"tracking_key":"path:/x","display_name":"x","executable_path":"/x",
                                     "last_blocked_at_utc":"2025-03-01T09:00:00.000Z","state":"blocked"}],
        "unknown_app_candidates":[],
        "control_result":{"tracking_key":"app:a","display_name":"A","action":"stop","targeted_process_count":1,
                          "affected_process_count":1,"succeeded":true,"message":"Done"},
        "guidance_messages":[],"web_verdicts":[],"error":""})"));
}

TEST(CompanionResponseCoding, WrittenAndReadBackKeepsEveryField) {
    const CompanionPipeResponse original = fullResponse();
    const auto text = CompanionCoding::makeEncoder().encode(original);
    ASSERT_TRUE(text.has_value());
    const auto back = CompanionCoding::makeDecoder().decode<CompanionPipeResponse>(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message;

    // The records of the response define no equality: compare what they write, plus spot checks of
    // the values themselves.
    EXPECT_EQ(encodeJson(*back), encodeJson(original));
    EXPECT_EQ(back->generatedAtUtc, original.generatedAtUtc);
    EXPECT_EQ(back->statuses[0].temporaryUnlockUntil, original.statuses[0].temporaryUnlockUntil);
    EXPECT_FALSE(back->statuses[1].temporaryUnlockUntil.has_value());
    EXPECT_EQ(back->statuses[1].remainingSeconds, -1);
    EXPECT_EQ(back->watchedApps[0].activeProcessCount, 3);  // not tied to the two ids
    EXPECT_EQ(back->watchedApps[0].activeProcessIds, (std::vector<std::int64_t>{11, 12}));
    EXPECT_EQ(back->notifications[1].message, std::nullopt);
    EXPECT_EQ(back->deviceLockCommand->lockAtUtc, utcAt(2025, 3, 1, 10, 16, 30));
    EXPECT_EQ(back->controlResult->outcome, "paused");
    EXPECT_EQ(back->controlResult->requestId, std::nullopt);
    EXPECT_EQ(back->guidanceMessages, original.guidanceMessages);
    EXPECT_EQ(back->webVerdicts, original.webVerdicts);
}

TEST(CompanionResponseCoding, UnknownKeysAndUncheckedVocabularyReadWithoutComplaint) {
    Json json = encodeJson(fullResponse());
    json["surprise"] = {{"nested", true}};
    json["statuses"][0]["extra"] = 1;
    json["path_permission_requests"][0]["state"] = "something_else";
    json["device_lock_command"]["extra"] = nullptr;
    const auto response = decodeJson<CompanionPipeResponse>(json);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->pathPermissionRequests[0].state, "something_else");
}

TEST(CompanionGuidanceMessageCoding, OnlyIdAndCreationTimeAreRequired) {
    const auto message = decodeJson<CompanionGuidanceMessage>(
        Json::parse(R"({"message_id":"m-1","created_at_utc":"2025-03-01T10:15:30Z","category":null})"));
    ASSERT_TRUE(message.has_value()) << message.error().message;
    EXPECT_EQ(*message, (CompanionGuidanceMessage{.messageId = "m-1",
                                                  .category = "nudge",
                                                  .createdAtUtc = utcAt(2025, 3, 1, 10, 15, 30)}));
    EXPECT_EQ(encodeJson(*message).size(), 9u);

    for (const char* json : {R"({"created_at_utc":"2025-03-01T10:15:30Z"})", R"({"message_id":"m-1"})"}) {
        EXPECT_FALSE(decodeJson<CompanionGuidanceMessage>(Json::parse(json)).has_value()) << json;
    }
}

TEST(CompanionWebVerdictCoding, NullRemainingSecondsReadsAsAbsentAndAbsentDiffersFromEmpty) {
    const auto verdict = decodeJson<CompanionWebVerdict>(Json::parse(
        R"({"host":"a.example","tracking_key":"web:a","action":"allow","message":"","remaining_seconds":null})"));
    ASSERT_TRUE(verdict.has_value()) << verdict.error().message;
    EXPECT_FALSE(verdict->remainingSeconds.has_value());
    EXPECT_FALSE(encodeJson(*verdict).contains("remaining_seconds"));

    CompanionWebVerdict withEmptyId = *verdict;
    withEmptyId.decisionId = "";
    EXPECT_NE(*verdict, withEmptyId);
}

}  // namespace
}  // namespace norvale::contracts
