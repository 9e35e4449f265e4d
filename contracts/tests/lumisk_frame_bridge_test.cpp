#include "norvale/contracts/lumisk_frame_bridge.hpp"

#include <gtest/gtest.h>

#include "norvale/contracts/companion_coding.hpp"
#include "norvale/contracts/lumisk_channels.hpp"

namespace norvale::contracts {
namespace {

using coding::Json;
using namespace std::chrono;

std::optional<CompanionPipeRequest> bridge(const char* frame, std::string_view defaultBrowser = "chrome") {
    return LumiskFrameBridge::request(Json::parse(frame), defaultBrowser);
}

Timestamp at(int h, int m, int s, int ms = 0) {
    return Timestamp{sys_days(year{2025} / 3 / 1)} + hours(h) + minutes(m) + seconds(s) + milliseconds(ms);
}

// What every request of the bridge leaves alone, whatever the frame.
void expectOnlyBridgeFields(const CompanionPipeRequest& request) {
    EXPECT_EQ(request.trackingKey, "");
    EXPECT_EQ(request.action, "");
    EXPECT_EQ(request.executablePath, "");
    EXPECT_FALSE(request.remainingSeconds || request.unlockCount || request.requestedMinutes ||
                 request.clientRequestId || request.foregroundProcessId || request.idleSeconds || request.appName ||
                 request.guidanceResponse || request.sessionLockEdge);
}

TEST(LumiskFrameBridge, UnusableFramesYieldNoRequest) {
    const char* frames[] = {
        "null", "[]", "\"hello\"", "{}", R"({"host":"a.example"})", R"({"type":7})",
        R"({"type":"Hello"})", R"({"type":" hello"})", R"({"type":"verdict"})",
        R"({"type":"web_visit","host":"   "})", R"({"type":"web_visit","host":42})",
        R"({"type":"web_visit"})",
        R"({"type":"web_verdict_result","decision_id":"d","host":"h","action":"block"})",
        R"({"type":"web_verdict_result","decision_id":" ","host":"h","action":"block","outcome":"applied"})",
        R"({"type":"web_verdict_result","decision_id":"d","host":"h","outcome":"applied"})",
    };
    for (const char* frame : frames) EXPECT_FALSE(bridge(frame).has_value()) << frame;
    EXPECT_FALSE(LumiskFrameBridge::request(Json(), "chrome").has_value());
}

TEST(LumiskFrameBridge, LivenessFramesKeepTheirKindAndFallBackToTheDefaultBrowser) {
    const auto hello = bridge(R"({"type":"hello"})");
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(hello->command, "lumisk_liveness");
    EXPECT_EQ(hello->lumiskLiveness, (CompanionLumiskLiveness{"hello", "chrome", "", std::nullopt}));
    EXPECT_FALSE(hello->browser.has_value());
    EXPECT_FALSE(hello->webVisits.has_value());
    expectOnlyBridgeFields(*hello);

    const auto beat = bridge(
        R"({"type":"heartbeat","browser":"  brave\n","extension_version":" 1.2 ","occurred_at_utc":"2025-03-01T10:15:30.250Z"})");
    ASSERT_TRUE(beat.has_value());
    EXPECT_EQ(beat->lumiskLiveness, (CompanionLumiskLiveness{"heartbeat", "brave", " 1.2 ", at(10, 15, 30, 250)}));

    const auto odd = bridge(R"({"type":"hello","browser":7,"extension_version":3,"occurred_at_utc":"yesterday"})");
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->lumiskLiveness, (CompanionLumiskLiveness{"hello", "chrome", "", std::nullopt}));
}

TEST(LumiskFrameBridge, AWebVisitFrameBecomesOneVisitWithItsOptionalValuesReadStrictly) {
    const auto plain = bridge(R"({"type":"web_visit","host":"  WWW.Example.COM "})", "safari");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->command, "web_visit");
    expectOnlyBridgeFields(*plain);
    EXPECT_FALSE(plain->browser.has_value());
    ASSERT_EQ(plain->webVisits->size(), 1u);
    EXPECT_EQ(plain->webVisits->front(),
              (CompanionWebVisit{"www.example.com", "", std::nullopt, "safari", std::nullopt, std::nullopt}));

    struct Case {
        const char* extra;
        std::optional<std::int64_t> tabId;
        std::optional<bool> blocked;
        std::optional<Timestamp> time;
    };
    const Case cases[] = {
        {R"("tab_id":7)", 7, {}, {}},
        {R"("tab_id":7.0)", 7, {}, {}},
        {R"("tab_id":-3)", -3, {}, {}},
        {R"("tab_id":7.5)", {}, {}, {}},
        {R"("tab_id":"7")", {}, {}, {}},
        {R"("tab_id":true)", {}, {}, {}},
        {R"("tab_id":1e30)", {}, {}, {}},
        {R"("blocked":true)", {}, true, {}},
        {R"("blocked":false)", {}, false, {}},
        {R"("blocked":"true")", {}, {}, {}},
        {R"("blocked":1)", {}, {}, {}},
        {R"("occurred_at_utc":"2025-03-01T10:15:30.250Z")", {}, {}, at(10, 15, 30, 250)},
        {R"("occurred_at_utc":"2025-03-01T10:15:30Z")", {}, {}, at(10, 15, 30)},
        {R"("occurred_at_utc":"2025-03-01T12:15:30+02:00")", {}, {}, at(10, 15, 30)},
        {R"("occurred_at_utc":"2025-03-01 10:15:30Z")", {}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::string frame =
            std::string(R"({"type":"web_visit","host":"a.example","registrable_domain":" A.Example","browser":"brave",)") +
            c.extra + "}";
        const auto request = bridge(frame.c_str());
        ASSERT_TRUE(request.has_value()) << frame;
        const CompanionWebVisit& visit = request->webVisits->front();
        EXPECT_EQ(visit.registrableDomain, "a.example") << frame;
        EXPECT_EQ(visit.browser, "brave") << frame;
        EXPECT_EQ(visit.tabId, c.tabId) << frame;
        EXPECT_EQ(visit.blocked, c.blocked) << frame;
        EXPECT_EQ(visit.occurredAtUtc, c.time) << frame;
    }
}

TEST(LumiskFrameBridge, ActivityFramesSkipUnusablePoolsBeforeCapping) {
    // 25 pools; with `spoiled`, two of every five have a blank host and a text precedes each pool.
    auto frameWith = [](bool spoiled) {
        Json pools = Json::array();
        for (int i = 0; i < 25; ++i) {
            if (spoiled) pools.push_back("not a pool");
            const bool blank = spoiled && i % 5 < 2;
            pools.push_back(Json{{"host", blank ? std::string(" \t") : "H" + std::to_string(i) + ".Example"}});
        }
        return Json{{"type", "web_activity"}, {"pools", pools}, {"occurred_at_utc", "2025-03-01T10:15:30Z"}};
    };
    const auto capped = LumiskFrameBridge::request(frameWith(false), "chrome");
    ASSERT_TRUE(capped.has_value());
    EXPECT_EQ(capped->command, "web_activity");
    EXPECT_EQ(capped->browser, "chrome");
    ASSERT_EQ(capped->webVisits->size(), LumiskFrameBridge::maxPools);
    EXPECT_EQ(capped->webVisits->front(),
              (CompanionWebVisit{"h0.example", "", std::nullopt, "chrome", at(10, 15, 30), std::nullopt}));
    EXPECT_EQ(capped->webVisits->back().host, "h19.example");

    const auto skipped = LumiskFrameBridge::request(frameWith(true), "chrome");
    ASSERT_TRUE(skipped.has_value());
    ASSERT_EQ(skipped->webVisits->size(), 15u);
    EXPECT_EQ(skipped->webVisits->front().host, "h2.example");

    for (const char* empty : {R"({"type":"web_activity"})", R"({"type":"web_activity","pools":{"host":"a"}})"}) {
        const auto request = bridge(empty, "brave");
        ASSERT_TRUE(request.has_value()) << empty;
        EXPECT_EQ(request->browser, "brave");
        ASSERT_TRUE(request->webVisits.has_value());
        EXPECT_TRUE(request->webVisits->empty());
    }

    const auto named = bridge(
        R"({"type":"web_activity","browser":" brave ","pools":[{"host":"a.example","registrable_domain":"A.example"}]})");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->browser, "brave");
    EXPECT_EQ(named->webVisits->front().browser, "brave");
    EXPECT_EQ(named->webVisits->front().registrableDomain, "a.example");
}

TEST(LumiskFrameBridge, VerdictResultsKeepCaseExceptForTheHost) {
    const auto result = bridge(
        R"({"type":"web_verdict_result","decision_id":" D-1 ","host":"A.Example","action":"Block","outcome":"applied",)"
        R"("surface":"","reason":" Tab Closed ","occurred_at_utc":"2025-03-01T10:15:30Z"})",
        "safari");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->command, "web_verdict_result");
    expectOnlyBridgeFields(*result);
    EXPECT_FALSE(result->browser.has_value());
    EXPECT_EQ(result->webVerdictResult, (CompanionWebVerdictResult{"D-1", "a.example", "Block", "applied", std::nullopt,
                                                                   "Tab Closed", "safari", at(10, 15, 30)}));
}

TEST(LumiskFrameBridge, VerdictFramesCarryExactlyTheListedKeys) {
    CompanionPipeResponse response;
    response.webVerdicts = {
        {"a.example", "web:a", "block", std::nullopt, "Blocked", std::string("")},
        {"b.example/x", "web:b", "warn", 120, "Two minutes", std::string("d-7")},
        {"c.example", "web:c", "allow", std::nullopt, "", std::nullopt},
    };
    const auto frames = LumiskFrameBridge::verdictFrames(response);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], Json::parse(R"({"type":"verdict","host":"a.example","tracking_key":"web:a","action":"block",)"
                                     R"("message":"Blocked"})"));
    EXPECT_EQ(frames[1], Json::parse(R"({"type":"verdict","host":"b.example/x","tracking_key":"web:b","action":"warn",)"
                                     R"("message":"Two minutes","remaining_seconds":120,"decision_id":"d-7"})"));
    EXPECT_EQ(frames[2].size(), 5u);

    EXPECT_EQ(LumiskFrameBridge::reply(response)["messages"], Json(frames));
    EXPECT_EQ(LumiskFrameBridge::reply(std::nullopt), Json::parse(R"({"messages":[]})"));
    EXPECT_TRUE(LumiskFrameBridge::verdictFrames(std::nullopt).empty());
}

TEST(LumiskFrameBridge, ARequestEncodesWithTheBrowserOnlyWhereTheKindCarriesIt) {
    const auto visit = bridge(R"({"type":"web_visit","host":"a.example"})");
    const auto json = CompanionCoding::makeEncoder().encodeJson(*visit);
    ASSERT_TRUE(json.has_value());
    EXPECT_FALSE(json->contains("browser"));
    EXPECT_EQ((*json)["web_visits"][0]["browser"], "chrome");
}

TEST(LumiskChannels, NamesAndManifestPaths) {
    EXPECT_TRUE(LumiskXPC::isAllowedCommand("web_visit"));
    EXPECT_TRUE(LumiskXPC::isAllowedCommand("lumisk_liveness"));
    EXPECT_TRUE(LumiskXPC::isAllowedCommand("web_verdict_result"));
    EXPECT_FALSE(LumiskXPC::isAllowedCommand("web_activity"));
    EXPECT_FALSE(LumiskXPC::isAllowedCommand("poll"));
    EXPECT_EQ(LumiskXPC::socketPath(), "/var/run/norvale/com.norvale.vantor.lumisk.sock");
    EXPECT_EQ(LumiskNativeMessaging::manifestPath(LumiskNativeMessaging::chromeManifestFolder),
              LumiskNativeMessaging::chromeManifestPath);
    EXPECT_EQ(LumiskNativeMessaging::manifestPath(LumiskNativeMessaging::braveManifestFolder),
              LumiskNativeMessaging::braveManifestPath);
}

}  // namespace
}  // namespace norvale::contracts
