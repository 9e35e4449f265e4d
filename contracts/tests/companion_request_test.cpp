#include "norvale/contracts/companion_request.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "norvale/contracts/companion_coding.hpp"
#include "norvale/contracts/companion_request_decoding.hpp"
#include "utc_time.hpp"

namespace norvale::contracts {
namespace {

using namespace std::chrono;
using coding::Json;

std::expected<CompanionPipeRequest, coding::CodingError> decode(std::string_view text) {
    return CompanionCoding::makeDecoder().decode<CompanionPipeRequest>(text);
}

std::string encode(const CompanionPipeRequest& request) {
    auto text = CompanionCoding::makeEncoder().encode(request);
    EXPECT_TRUE(text.has_value()) << text.error().message;
    return text.value_or("");
}

TEST(CompanionRequestCoding, MinimalRequestReadsAndWritesTheFourAlwaysWrittenKeys) {
    const auto request = decode(R"({"command":"poll"})");
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->command, "poll");
    EXPECT_EQ(request->trackingKey, "");
    EXPECT_EQ(request->action, "");
    EXPECT_EQ(request->executablePath, "");
    EXPECT_FALSE(request->remainingSeconds || request->unlockCount || request->requestedMinutes ||
                 request->clientRequestId || request->foregroundProcessId || request->idleSeconds ||
                 request->appName || request->guidanceResponse || request->browser || request->webVisits ||
                 request->lumiskLiveness || request->webVerdictResult || request->sessionLockEdge);

    EXPECT_EQ(Json::parse(encode(*request)),
              Json::parse(R"({"command":"poll","tracking_key":"","action":"","executable_path":""})"));
}

// Each document either fails with the given code at the given path, or reads (empty code).
TEST(CompanionRequestCoding, WhichKeysAreRequiredAndHowEachTypeIsChecked) {
    const struct {
        const char* json;
        const char* code;
        const char* path;
    } cases[] = {
        {R"({})", "missing_key", "command"},
        {R"({"command":null})", "missing_value", "command"},
        {R"({"command":5})", "wrong_type", "command"},
        {R"([])", "wrong_type", ""},
        {R"({"command":"poll",)", "corrupted_data", ""},
        {R"({"command":"poll","tracking_key":null,"action":null})", "", ""},
        {R"({"command":"poll","remaining_seconds":"5"})", "wrong_type", "remaining_seconds"},
        {R"({"command":"poll","remaining_seconds":null})", "", ""},
        {R"({"command":"poll","remaining_seconds":5.0})", "wrong_type", "remaining_seconds"},
        {R"({"command":"poll","remaining_seconds":9223372036854775808})", "corrupted_data", "remaining_seconds"},
        {R"({"command":"poll","remaining_seconds":1e30})", "corrupted_data", "remaining_seconds"},
        {R"({"command":"poll","remaining_seconds":-9223372036854775808})", "", ""},
        {R"({"command":"poll","idle_seconds":"1"})", "wrong_type", "idle_seconds"},
        {R"({"command":"poll","web_visits":[null]})", "missing_value", "web_visits[0]"},
        {R"({"command":"poll","web_visits":{}})", "wrong_type", "web_visits"},
        {R"({"command":"poll","web_visits":[{"tab_id":"1"}]})", "wrong_type", "web_visits[0].tab_id"},
        {R"({"command":"poll","guidance_response":[]})", "wrong_type", "guidance_response"},
        {R"({"command":"w","web_verdict_result":{"decision_id":"d","host":"h","action":"block","outcome":"applied"}})",
         "missing_key", "web_verdict_result.browser"},
        {R"({"command":"s","session_lock_edge":{"edge":"locked"}})", "missing_key", "session_lock_edge.observed_utc"},
        {R"({"command":"s","session_lock_edge":{"edge":null,"observed_utc":"2025-03-01T10:15:30Z"}})",
         "missing_value", "session_lock_edge.edge"},
        {R"({"command":"s","session_lock_edge":{"edge":"locked","observed_utc":1740824130}})", "wrong_type",
         "session_lock_edge.observed_utc"},
        {R"({"command":"l","lumisk_liveness":{"occurred_at_utc":"yesterday"}})", "corrupted_data",
         "lumisk_liveness.occurred_at_utc"},
    };
    for (const auto& c : cases) {
        const auto request = decode(c.json);
        if (std::string_view(c.code).empty()) {
            EXPECT_TRUE(request.has_value()) << c.json << ": " << request.error().message;
            continue;
        }
        ASSERT_FALSE(request.has_value()) << c.json;
        EXPECT_EQ(request.error().code(), c.code) << c.json << ": " << request.error().message;
        EXPECT_EQ(request.error().path, c.path) << c.json;
    }
}

TEST(CompanionRequestCoding, KeysAreMatchedLenientlyAndUnknownKeysIgnored) {
    const auto request = decode(
        R"({"command":"web_visit","trackingKey":"app:a","EXECUTABLE__PATH":"/bin/x","surprise":[1,{"x":null}],)"
        R"("web_visits":[{"host":"a.example","extra":true,"tabId":7}],)"
        R"("guidance_response":{"message_id":"m1","unknown":1}})");
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->trackingKey, "app:a");
    EXPECT_EQ(request->executablePath, "/bin/x");
    ASSERT_TRUE(request->webVisits.has_value());
    ASSERT_EQ(request->webVisits->size(), 1u);
    EXPECT_EQ(request->webVisits->front(), (CompanionWebVisit{.host = "a.example", .tabId = 7}));
    EXPECT_EQ(request->guidanceResponse, (CompanionGuidanceResponse{.messageId = "m1", .action = "responded"}));
}

TEST(CompanionRequestCoding, NestedRecordsFillMissingTextsWithDefaults) {
    const auto request = decode(R"({"command":"x","web_visits":[{}],"guidance_response":{},"lumisk_liveness":{}})");
    ASSERT_TRUE(request.has_value()) << request.error().message;
    ASSERT_EQ(request->webVisits->size(), 1u);
    EXPECT_EQ(request->webVisits->front(), CompanionWebVisit{});
    EXPECT_EQ(request->guidanceResponse->messageId, "");
    EXPECT_EQ(request->guidanceResponse->selectedResponse, "");
    EXPECT_EQ(request->guidanceResponse->action, CompanionGuidanceResponse::responded);
    EXPECT_EQ(request->lumiskLiveness, CompanionLumiskLiveness{});
}

TEST(CompanionRequestCoding, EmptyListStaysPresentAndMissingListStaysAbsent) {
    const auto withEmpty = decode(R"({"command":"web_activity","web_visits":[]})");
    ASSERT_TRUE(withEmpty.has_value());
    ASSERT_TRUE(withEmpty->webVisits.has_value());
    EXPECT_TRUE(withEmpty->webVisits->empty());
    EXPECT_EQ(Json::parse(encode(*withEmpty))["web_visits"], Json::array());

    const auto without = decode(R"({"command":"web_activity"})");
    EXPECT_FALSE(Json::parse(encode(*without)).contains("web_visits"));
}

TEST(CompanionRequestCoding, TimestampsReadWithOrWithoutFractionAndAreWrittenWithMilliseconds) {
    const auto request = decode(
        R"({"command":"session_lock_edge","session_lock_edge":{"edge":"locked","observed_utc":"2025-03-01T10:15:30Z"},)"
        R"("lumisk_liveness":{"kind":"hello","occurred_at_utc":"2025-03-01T10:15:30.250Z"}})");
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->sessionLockEdge->observedUtc, utcAt(2025, 3, 1, 10, 15, 30));
    EXPECT_EQ(request->lumiskLiveness->occurredAtUtc, utcAt(2025, 3, 1, 10, 15, 30, 250));

    const Json written = Json::parse(encode(*request));
    EXPECT_EQ(written["session_lock_edge"]["observed_utc"], "2025-03-01T10:15:30.000Z");
    EXPECT_EQ(written["lumisk_liveness"]["occurred_at_utc"], "2025-03-01T10:15:30.250Z");
}

TEST(CompanionRequestCoding, BadTimestampIsDescribedWithTheTextAsReceived) {
    const auto request = decode(
        R"({"command":"s","session_lock_edge":{"edge":"locked","observed_utc":"2025-03-01 10:15:30"}})");
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().code(), "corrupted_data");
    EXPECT_EQ(request.error().message, "Unrecognized ISO-8601 timestamp: 2025-03-01 10:15:30");
}

TEST(CompanionRequestCoding, EncodedRequestIsOneLineWithSlashesUnescaped) {
    CompanionPipeRequest request{.command = "control",
                                 .executablePath = "/Applications/Example.app/Contents/MacOS/Example",
                                 .appName = "Two\nLines\t\x01"};
    const std::string text = encode(request);
    EXPECT_NE(text.find(R"("executable_path":"/Applications/Example.app/Contents/MacOS/Example")"), std::string::npos);
    EXPECT_NE(text.find(R"("app_name":"Two\nLines\t\u0001")"), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);
}

TEST(CompanionRequestCoding, InvalidUtf8IsWrittenAsReplacementCharacter) {
    CompanionPipeRequest request{.command = "poll", .executablePath = "/home/kid/bad\xff\xfename"};
    const std::string text = encode(request);
    EXPECT_NE(text.find("/home/kid/bad\xEF\xBF\xBD"), std::string::npos) << text;
    EXPECT_TRUE(decode(text).has_value());
}

TEST(CompanionRequestCoding, NonFiniteRealCannotBeWritten) {
    for (double idle : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        const auto text =
            CompanionCoding::makeEncoder().encode(CompanionPipeRequest{.command = "poll", .idleSeconds = idle});
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error().code(), "invalid_value");
        EXPECT_EQ(text.error().path, "idle_seconds");
    }
}

TEST(CompanionRequestCoding, EveryFieldSurvivesAWriteAndARead) {
    const CompanionPipeRequest original{
        .command = "web_verdict_result",
        .trackingKey = "web:example.com",
        .action = "pause",
        .executablePath = "/usr/bin/game",
        .remainingSeconds = -5,
        .unlockCount = 2,
        .requestedMinutes = 15,
        .clientRequestId = "c-1",
        .foregroundProcessId = 4242,
        .idleSeconds = 12.5,
        .appName = "Game",
        .guidanceResponse = CompanionGuidanceResponse{"m", "", std::string(CompanionGuidanceResponse::dismissed)},
        .browser = "chrome",
        .webVisits = std::vector<CompanionWebVisit>{{"a.example.com", "example.com", 3, "chrome",
                                                     utcAt(2025, 3, 1, 10, 0, 0, 1), false}},
        .lumiskLiveness = CompanionLumiskLiveness{"heartbeat", "chrome", "1.2.3", std::nullopt},
        .webVerdictResult = CompanionWebVerdictResult{"d-1", "a.example.com", "block",
                                                      std::string(CompanionWebVerdictResult::applyFailed), "tab",
                                                      std::nullopt, "chrome", utcAt(2025, 3, 1, 10, 0, 1)},
        .sessionLockEdge = CompanionSessionLockEdge{std::string(CompanionSessionLockEdge::unlocked),
                                                    utcAt(2025, 3, 1, 10, 0, 2, 999)},
    };
    const auto back = decode(encode(original));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->command, original.command);
    EXPECT_EQ(back->trackingKey, original.trackingKey);
    EXPECT_EQ(back->action, original.action);
    EXPECT_EQ(back->executablePath, original.executablePath);
    EXPECT_EQ(back->remainingSeconds, original.remainingSeconds);
    EXPECT_EQ(back->unlockCount, original.unlockCount);
    EXPECT_EQ(back->requestedMinutes, original.requestedMinutes);
    EXPECT_EQ(back->clientRequestId, original.clientRequestId);
    EXPECT_EQ(back->foregroundProcessId, original.foregroundProcessId);
    EXPECT_EQ(back->idleSeconds, original.idleSeconds);
    EXPECT_EQ(back->appName, original.appName);
    EXPECT_EQ(back->guidanceResponse, original.guidanceResponse);
    EXPECT_EQ(back->browser, original.browser);
    EXPECT_EQ(back->webVisits, original.webVisits);
    EXPECT_EQ(back->lumiskLiveness, original.lumiskLiveness);
    EXPECT_EQ(back->webVerdictResult, original.webVerdictResult);
    EXPECT_EQ(back->sessionLockEdge, original.sessionLockEdge);
}

// The daemon's reader of clients' requests counts values before it builds anything of them: a
// request of many tiny values costs it no more than a fair one.
TEST(CompanionRequestCoding, TheDaemonsRequestReaderRefusesTooManyValuesUnread) {
    const auto visits = [](std::size_t count) {
        std::string text = R"({"command":"web_visit","web_visits":[)";
        for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
        return text + "]}";
    };
    const std::size_t allowedVisits = CompanionCoding::maxRequestValues - 3;  // the request, its command and list
    const auto fair = CompanionCoding::decodeRequest(visits(allowedVisits));
    ASSERT_TRUE(fair.has_value()) << fair.error().message;
    EXPECT_EQ(fair->webVisits->size(), allowedVisits);

    const auto flood = CompanionCoding::decodeRequest(visits(allowedVisits + 1));
    ASSERT_FALSE(flood.has_value());
    EXPECT_NE(flood.error().message.find("more than 16384 values"), std::string::npos) << flood.error().message;
    // Other readers of companion records take any number.
    EXPECT_TRUE(CompanionCoding::makeDecoder().decode<CompanionPipeRequest>(visits(allowedVisits + 1)).has_value());
}

TEST(CompanionRequestRecords, AbsentOptionalEqualsOnlyAbsent) {
    const CompanionLumiskLiveness without{"hello", "chrome", "1.0", std::nullopt};
    CompanionLumiskLiveness with = without;
    with.occurredAtUtc = utcAt(2025, 3, 1, 0, 0, 0);
    EXPECT_NE(without, with);
    EXPECT_EQ(without, (CompanionLumiskLiveness{"hello", "chrome", "1.0", std::nullopt}));
}

}  // namespace
}  // namespace norvale::contracts
