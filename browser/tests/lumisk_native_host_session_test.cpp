#include "native_host/lumisk_native_host_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_host_transport.hpp"

namespace norvale::browser {
namespace {

using contracts::CompanionSocketTransport;
using contracts::CompanionWebVerdict;
using contracts::coding::Json;
using platform::LogLevel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Failure = CompanionSocketTransport::Failure;

class SessionTest : public ::testing::Test {
protected:
    LumiskNativeHostSession makeSession(NativeHostBeacon* withBeacon) {
        return LumiskNativeHostSession(transport, std::string(LumiskNativeHostSession::defaultBrowser),
                                       platform::Logger("com.norvale.lumisk.nmh", "session", log), withBeacon);
    }

    // The lines logged so far, as "<level> <message>".
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& line : log.lines()) {
            static constexpr const char* names[] = {"debug", "info", "notice", "error", "fault"};
            out.push_back(std::string(names[static_cast<int>(line.level)]) + " " + line.message);
        }
        return out;
    }

    testing::FakeHostTransport transport;
    testing::RecordingBeacon beacon;
    platform::CapturingLogSink log;
    LumiskNativeHostSession session = makeSession(&beacon);
};

CompanionWebVerdict verdict(std::string host, std::string action, std::optional<std::int64_t> remaining = {},
                            std::optional<std::string> decisionId = {}) {
    return {.host = host, .trackingKey = "web:" + host, .action = std::move(action), .remainingSeconds = remaining,
            .message = "m-" + host, .decisionId = std::move(decisionId)};
}

TEST_F(SessionTest, HelloAndHeartbeatLatchTheBrowserForFramesThatNameNone) {
    EXPECT_THAT(session.handle(R"({"type":"hello","browser":" Brave ","extension_version":"2.1"})"), IsEmpty());
    EXPECT_EQ(session.browser(), "brave");
    session.handle(R"({"type":"web_visit","host":"Example.COM"})");
    session.handle(R"({"type":"heartbeat","browser":"brave"})");

    ASSERT_EQ(transport.requests.size(), 3u);
    // The liveness request keeps the frame's own spelling, trimmed; only the session lower-cases.
    ASSERT_TRUE(transport.requests[0].lumiskLiveness.has_value());
    EXPECT_EQ(transport.requests[0].command, "lumisk_liveness");
    EXPECT_EQ(transport.requests[0].lumiskLiveness->browser, "Brave");
    ASSERT_TRUE(transport.requests[1].webVisits.has_value());
    ASSERT_EQ(transport.requests[1].webVisits->size(), 1u);
    EXPECT_EQ(transport.requests[1].webVisits->front().browser, "brave");
    EXPECT_EQ(transport.requests[1].webVisits->front().host, "example.com");
    // Only the change of browser is logged; the heartbeat naming it again is not.
    EXPECT_THAT(lines(), ElementsAre("info browser=brave (was chrome)", "debug web_visit host=example.com verdicts=0"));
}

TEST_F(SessionTest, OnlyExactHelloOrHeartbeatWithABrowserTextMovesTheLatch) {
    for (const char* frame : {R"({"type":"Hello","browser":"brave"})", R"({"type":"web_visit","host":"a.com","browser":"brave"})",
                              R"({"type":"hello","browser":"   "})", R"({"type":"hello","browser":7})",
                              R"({"type":"heartbeat"})", R"([{"type":"hello","browser":"brave"}])"}) {
        session.handle(frame);
        EXPECT_EQ(session.browser(), "chrome") << frame;
    }
    session.handle(R"({"type":"heartbeat","browser":"ÉDGE\n"})");
    EXPECT_EQ(session.browser(), "édge");
    session.handle(R"({"type":"hello","browser":"chrome"})");
    EXPECT_EQ(session.browser(), "chrome");
}

TEST_F(SessionTest, UnusableFramesReachNobody) {
    struct Case {
        std::string frame;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {R"(not json)", {"error frame_undecodable bytes=8"}},
        {R"("a string")", {"error frame_undecodable bytes=10"}},
        {"42", {"error frame_undecodable bytes=2"}},
        {"null", {"error frame_undecodable bytes=4"}},
        {"true", {"error frame_undecodable bytes=4"}},
        {"{\"type\":\"web_visit\",\"host\":\"\xff\"}", {"error frame_undecodable bytes=31"}},
        {R"([{"type":"web_visit","host":"a.com"}])", {}},
        {R"({"type":"bookmark","host":"a.com"})", {}},
        {R"({"type":"web_visit"})", {}},
        {R"({"type":"web_verdict_result","decision_id":"d1","host":"a.com","action":"allow"})", {}},
        // As deep as the largest frame allows: refused by the nesting bound, never walked.
        {std::string(524288, '[') + std::string(524288, ']'), {"error frame_undecodable bytes=1048576"}},
    };
    for (const Case& c : cases) {
        platform::CapturingLogSink caseLog;
        testing::FakeHostTransport caseTransport;
        LumiskNativeHostSession fresh(caseTransport, "chrome", platform::Logger("s", "session", caseLog), &beacon);
        const std::string shown = c.frame.substr(0, 80);
        EXPECT_THAT(fresh.handle(c.frame), IsEmpty()) << shown;
        EXPECT_THAT(caseTransport.requests, IsEmpty()) << shown;
        std::vector<std::string> logged;
        for (const auto& line : caseLog.lines()) logged.push_back((line.level == LogLevel::error ? "error " : "other ") + line.message);
        EXPECT_EQ(logged, c.logged) << shown;
    }
}

TEST_F(SessionTest, EachVerdictBecomesOneCompactFrameInTheAnswersOrder) {
    transport.answerVerdicts({verdict("a.com", "allow"), verdict("b.com", "warn", 300, "d-2"),
                              verdict("c.com", "soft_block", std::nullopt, "")});
    const auto replies = session.handle(R"({"type":"web_visit","host":"a.com","tab_id":4})");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(Json::parse(replies[0]),
              Json::parse(R"({"type":"verdict","host":"a.com","tracking_key":"web:a.com","action":"allow","message":"m-a.com"})"));
    EXPECT_EQ(Json::parse(replies[1]), Json::parse(R"({"type":"verdict","host":"b.com","tracking_key":"web:b.com",
              "action":"warn","message":"m-b.com","remaining_seconds":300,"decision_id":"d-2"})"));
    EXPECT_EQ(Json::parse(replies[2])["host"], "c.com");
    EXPECT_FALSE(Json::parse(replies[2]).contains("decision_id"));
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.find_first_of(" \n"), std::string::npos) << reply;
    }
    EXPECT_THAT(lines(), ElementsAre("debug web_visit host=a.com verdicts=3"));
}

TEST_F(SessionTest, AnAnswerWithAnErrorStillHasItsVerdictsWritten) {
    transport.answerVerdicts({verdict("a.com", "allow"), verdict("b.com", "allow")}, "unknown_subject");
    EXPECT_EQ(session.handle(R"({"type":"web_visit","host":"a.com"})").size(), 2u);
    EXPECT_THAT(lines(), ElementsAre("error mr_error command=web_visit error=unknown_subject",
                                     "debug web_visit host=a.com verdicts=2"));
}

TEST_F(SessionTest, ActivityReportsLogTheirHostsAtDebugLevelEvenWithoutPools) {
    transport.answerVerdicts({});
    transport.answerVerdicts({verdict("b.com", "allow")});
    session.handle(R"({"type":"web_activity"})");
    session.handle(R"({"type":"web_activity","pools":[{"host":"A.com"},{"host":" "},7,{"host":"b.com"}]})");
    ASSERT_EQ(transport.requests.size(), 2u);
    EXPECT_EQ(transport.requests[0].command, "web_activity");
    EXPECT_THAT(lines(), ElementsAre("debug web_activity hosts= verdicts=0", "debug web_activity hosts=a.com,b.com verdicts=1"));
}

TEST_F(SessionTest, OneBeaconPerProcessWhateverFailsLater) {
    transport.fail(Failure::connectFailed("/x.sock"));
    transport.answerVerdicts({verdict("b.com", "allow")});
    transport.fail(Failure::timedOut(3.0));
    transport.fail(Failure::connectFailed("/x.sock"));

    EXPECT_THAT(session.handle(R"({"type":"web_visit","host":"a.com"})"), IsEmpty());
    EXPECT_TRUE(session.reportedMRUnreachable());
    EXPECT_EQ(session.handle(R"({"type":"web_visit","host":"b.com"})").size(), 1u);
    EXPECT_THAT(session.handle(R"({"type":"hello","browser":"chrome"})"), IsEmpty());
    EXPECT_THAT(session.handle(R"({"type":"web_activity"})"), IsEmpty());

    EXPECT_THAT(beacon.codes, ElementsAre("n-mr-sock"));
    EXPECT_THAT(lines(), ElementsAre("error mr_unreachable command=web_visit error=connectFailed(\"/x.sock\")",
                                     "debug web_visit host=b.com verdicts=1",
                                     "error mr_unreachable command=lumisk_liveness error=timedOut(3.0)",
                                     "error mr_unreachable command=web_activity error=connectFailed(\"/x.sock\")"));
}

TEST_F(SessionTest, WithoutABeaconAFailureIsStillRememberedAndOnlyLogged) {
    LumiskNativeHostSession unbeaconed = makeSession(nullptr);
    transport.fail(Failure::emptyResponse());
    EXPECT_THAT(unbeaconed.handle(R"({"type":"web_visit","host":"a.com"})"), IsEmpty());
    EXPECT_TRUE(unbeaconed.reportedMRUnreachable());
    EXPECT_THAT(beacon.codes, IsEmpty());
    EXPECT_THAT(lines(), ElementsAre("error mr_unreachable command=web_visit error=emptyResponse"));
}

TEST(SessionErrors, CodeAndDescriptionOfEveryFailure) {
    using Error = LumiskNativeHostTransport::Error;
    struct Case {
        Error error;
        std::string code;
        std::string description;
    };
    const contracts::coding::CodingError encoding{.kind = contracts::coding::CodingErrorKind::invalidValue,
                                                  .path = "idle_seconds", .message = "idle_seconds is not finite"};
    const std::vector<Case> cases = {
        {Failure::connectFailed("/x.sock"), "n-mr-sock", "connectFailed(\"/x.sock\")"},
        {Failure::timedOut(3.0), "n-mr-timeout", "timedOut(3.0)"},
        {Failure::timedOut(0.25), "n-mr-timeout", "timedOut(0.25)"},
        {Failure::decodeFailed("missing \"error\""), "n-mr-err", "decodeFailed(\"missing \\\"error\\\"\")"},
        {Failure::sendFailed(), "n-mr-err", "sendFailed"},
        {Failure::emptyResponse(), "n-mr-err", "emptyResponse"},
        {Failure::responseTooLarge(), "n-mr-err", "responseTooLarge"},
        {encoding, "n-mr-err", "idle_seconds is not finite"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumiskNativeHostSession::mrUnreachableCode(c.error), c.code) << c.description;
        EXPECT_EQ(LumiskNativeHostSession::describe(c.error), c.description);
    }
}

}  // namespace
}  // namespace norvale::browser
