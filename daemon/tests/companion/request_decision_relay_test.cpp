// The parent decision relay: which decisions are new, which accounts each one reaches, the notice
// and its text, the diagnostic record, the counters and the answer window.

#include "companion/request_decision_relay.hpp"

#include <gtest/gtest.h>

#include "../support/system_files.hpp"
#include "companion_test_support.hpp"
#include "diagnostics/log_categories.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "relay_test_fakes.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::CompanionNotification;
using testing::FakeAnswerWindow;
using testing::Json;

const contracts::Timestamp kSeen = sys_days(2026y / March / 2) + hours(9);
const contracts::Timestamp kDecisionNow = kSeen + hours(1);

RemoteRequestDecision decision(std::string requestId, std::string status, std::int64_t requestedMinutes = 30,
                               std::string childId = "child-a",
                               contracts::Timestamp decidedAt = kSeen + std::chrono::minutes(5)) {
    return {.requestId = std::move(requestId),
            .childId = std::move(childId),
            .status = std::move(status),
            .decidedAt = decidedAt,
            .requestedMinutes = requestedMinutes,
            .trackingKey = "screen:device"};
}

Json noticeJson(const CompanionNotification& notification) {
    return contracts::CompanionCoding::makeEncoder().encodeJson(notification).value();
}

class CountingPoster final : public platform::WakeNotificationPosting {
public:
    std::expected<void, std::error_code> post() override {
        ++posts;
        return {};
    }
    int posts = 0;
};

class DecisionRelayTest : public ::testing::Test {
protected:
    std::vector<Json> records() const {
        return testing::payloadsOf(root / "monitor.jsonl", "screen_time_request_decided");
    }
    std::vector<CompanionNotification> noticesOf(std::string_view subject) { return store->dequeueAll(subject); }

    platform::testing::TemporaryFolder root;
    platform::testing::FakeWallClock clock{kDecisionNow - hours(5)};  // the publisher's own clock is not the notice's date
    CountingPoster poster;
    std::shared_ptr<CompanionNotificationStore> store = std::make_shared<CompanionNotificationStore>();
    MonitorDiagnostics diagnostics{{.enabled = true, .filePath = root / "monitor.jsonl"}, clock, testing::systemFiles()};
    std::shared_ptr<FakeAnswerWindow> window = std::make_shared<FakeAnswerWindow>();
    platform::CapturingLogSink logs;
    RequestDecisionRelay relay{CompanionNotificationPublisher(store, poster, clock, daemonLogger("notifications", logs)),
                               &diagnostics, window};
    const std::vector<RemoteChildBinding> bindings{{"child-a", "501"}, {"CHILD-A", "501"}, {"child-a", "502"},
                                                   {"child-b", "503"}};
};

TEST_F(DecisionRelayTest, AnApprovalReachesEveryAccountOfTheChildOnceAndCountsOnce) {
    const auto delivery = relay.deliver({decision("REQ-1", "approved", 30, "Child-A")}, std::nullopt, bindings, kDecisionNow);

    EXPECT_EQ(delivery, (RemoteRequestDecisionDelivery{.delivered = 1, .alreadySeen = 0}));
    const auto notices = noticesOf("501");
    ASSERT_EQ(notices.size(), 1u);  // two bindings to one account give one notice
    EXPECT_EQ(noticeJson(notices[0]), noticeJson(CompanionNotification{.userSid = "501",
                                                 .kind = "time_request_approved",
                                                 .appName = "Screen Time",
                                                 .trackingKey = "screen:device",
                                                 .executablePath = "",
                                                 .remainingSeconds = std::nullopt,
                                                 .createdAtUtc = kDecisionNow,
                                                 .message = "Your parent added 30 minutes.",
                                                 .requestId = "REQ-1"}));
    EXPECT_EQ(noticesOf("502").size(), 1u);
    EXPECT_TRUE(noticesOf("503").empty());
    EXPECT_EQ(poster.posts, 2);
    EXPECT_EQ(logs.messages("notifications"),
              (std::vector<std::string>{"Parent answer time_request_approved for 501, request REQ-1.",
                                        "Parent answer time_request_approved for 502, request REQ-1."}));
    EXPECT_EQ(records().at(0), (Json{{"request_id", "REQ-1"},
                                     {"child_id", "Child-A"},
                                     {"status", "approved"},
                                     {"decided_at", "2026-03-02T09:05:00.000Z"},
                                     {"requested_minutes", 30},
                                     {"tracking_key", "screen:device"},
                                     {"user_sids", {"501", "502"}},
                                     {"outcome", "delivered"}}));
}

struct TextCase {
    const char* status;
    std::int64_t minutes;
    const char* kind;
    const char* text;
};

TEST_F(DecisionRelayTest, EachDecisionIsWordedForTheChild) {
    const TextCase cases[] = {
        {"approved", 30, "time_request_approved", "Your parent added 30 minutes."},
        {"approved", 5, "time_request_approved", "Your parent added 5 minutes."},
        // The service sent no minutes: never "added 0 minutes".
        {"approved", 0, "time_request_approved", "Your parent added more time."},
        {"approved", -15, "time_request_approved", "Your parent added more time."},
        {"denied", 30, "time_request_denied", "Your parent said no to more time."},
        {"denied", 0, "time_request_denied", "Your parent said no to more time."},
    };
    int request = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.minutes));
        // A request of its own each: the relay tells of each decision once.
        relay.deliver({decision("r-" + std::to_string(++request), c.status, c.minutes, "child-b")}, std::nullopt,
                      bindings, kDecisionNow);
        const auto notices = noticesOf("503");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, c.kind);
        EXPECT_EQ(notices[0].message, c.text);
    }
}

TEST_F(DecisionRelayTest, DecisionsAtOrBeforeSeenThroughAreCountedAsSeenAndLeaveNoTrace) {
    const auto atSeen = decision("r-at", "approved", 30, "child-b", kSeen);
    const auto before = decision("r-before", "denied", 30, "child-b", kSeen - seconds(1));
    const auto after = decision("r-after", "denied", 30, "child-b", kSeen + microseconds(1));

    EXPECT_EQ(relay.deliver({atSeen, before, after}, kSeen, bindings, kDecisionNow),
              (RemoteRequestDecisionDelivery{.delivered = 1, .alreadySeen = 2}));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]["request_id"], "r-after");
    EXPECT_EQ(noticesOf("503").size(), 1u);

    // With nothing seen before, every decision is new.
    EXPECT_EQ(relay.deliver({atSeen, before}, std::nullopt, bindings, kDecisionNow),
              (RemoteRequestDecisionDelivery{.delivered = 2, .alreadySeen = 0}));
}

// The service may send a decision in every policy answer until its revision moves: the child hears
// of each once, a decision changed since (another status) is new, and every request id still
// reaches the answer window.
TEST_F(DecisionRelayTest, EachDecisionReachesTheChildOnceWhateverCallBringsIt) {
    const auto approved = decision("R-1", "approved", 30, "child-b", kSeen + seconds(1));
    const auto undeliverable = decision("r-2", "maybe", 30, "child-b", kSeen + seconds(1));
    EXPECT_EQ(relay.deliver({approved, undeliverable}, kSeen, bindings, kDecisionNow),
              (RemoteRequestDecisionDelivery{.delivered = 1, .alreadySeen = 0}));
    EXPECT_EQ(relay.deliver({decision("r-1", "approved", 30, "child-b", kSeen + seconds(1)), undeliverable},
                            std::nullopt, bindings, kDecisionNow),
              (RemoteRequestDecisionDelivery{.delivered = 0, .alreadySeen = 2}));
    EXPECT_EQ(noticesOf("503").size(), 1u);
    EXPECT_EQ(records().size(), 2u) << "each decision is recorded once";

    EXPECT_EQ(relay.deliver({decision("r-1", "denied", 30, "child-b", kSeen + seconds(2))}, kSeen, bindings,
                            kDecisionNow),
              (RemoteRequestDecisionDelivery{.delivered = 1, .alreadySeen = 0}));
    EXPECT_EQ(noticesOf("503").size(), 1u);
    EXPECT_EQ(window->answered(), (std::vector<std::vector<std::string>>{{"R-1", "r-2"}, {"r-1", "r-2"}, {"r-1"}}));
}

TEST_F(DecisionRelayTest, ADecisionOfAnotherStatusOrWithoutAnAccountIsRecordedButCountsNowhere) {
    const auto delivery = relay.deliver(
        {decision("r-1", "Approved"), decision("r-2", "pending"), decision("r-3", "approved", 30, "child-z")},
        std::nullopt, bindings, kDecisionNow);

    EXPECT_EQ(delivery, (RemoteRequestDecisionDelivery{.delivered = 0, .alreadySeen = 0}));
    EXPECT_TRUE(noticesOf("501").empty());
    EXPECT_TRUE(noticesOf("502").empty());
    EXPECT_EQ(poster.posts, 0);
    const auto written = records();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0]["outcome"], "unknown_status");
    EXPECT_EQ(written[0]["user_sids"], Json::array());
    EXPECT_EQ(written[1]["outcome"], "unknown_status");
    EXPECT_EQ(written[2]["outcome"], "no_bound_account");
    EXPECT_EQ(written[2]["user_sids"], Json::array());
    EXPECT_EQ(window->answered(), (std::vector<std::vector<std::string>>{{"r-1", "r-2", "r-3"}}));
}

TEST_F(DecisionRelayTest, EveryRequestIdReachesTheAnswerWindowInOrder) {
    const auto delivery = relay.deliver({decision("r-seen", "approved", 30, "child-a", kSeen - hours(1)),
                                         decision("r-odd", "cancelled"), decision("r-new", "denied")},
                                        kSeen, bindings, kDecisionNow);

    EXPECT_EQ(delivery, (RemoteRequestDecisionDelivery{.delivered = 1, .alreadySeen = 1}));
    EXPECT_EQ(window->answered(), (std::vector<std::vector<std::string>>{{"r-seen", "r-odd", "r-new"}}));
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(DecisionRelayTest, WithoutDiagnosticsOrAWindowTheNoticesStillGoOut) {
    RequestDecisionRelay bare(CompanionNotificationPublisher(store, poster, clock), nullptr, nullptr);
    EXPECT_EQ(bare.deliver({decision("r-1", "approved")}, std::nullopt, bindings, kDecisionNow).delivered, 1);
    EXPECT_EQ(noticesOf("501").size(), 1u);
    EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace norvale::daemon
