#include "desktop/session_lock_edge_reporter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/logind_lock_edge_source.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/fake_desktop.hpp"

namespace norvale::agent {
namespace {

using namespace std::chrono;
using testing::FakeDesktop;
using testing::waitUntil;

// Holds every edge it is asked to send until the test answers it.
struct FakeSender {
    struct Pending {
        contracts::CompanionSessionLockEdge edge;
        CompanionSocketClient::Completion done;
    };
    std::vector<Pending> pending;
    std::vector<std::string> sent;

    SessionLockEdgeReporter::Send send() {
        return [this](const contracts::CompanionSessionLockEdge& edge, QObject*, CompanionSocketClient::Completion done) {
            sent.push_back(edge.edge);
            pending.push_back({edge, std::move(done)});
        };
    }
    // Answers the oldest edge still waiting.
    void answer(CompanionClientResult result) {
        ASSERT_FALSE(pending.empty());
        auto first = std::move(pending.front());
        pending.erase(pending.begin());
        first.done(std::move(result));
    }
};

contracts::CompanionPipeResponse response(std::string error = {}) {
    contracts::CompanionPipeResponse answer;
    answer.error = std::move(error);
    return answer;
}

class SessionLockEdgeReporterTest : public ::testing::Test {
protected:
    SessionLockEdgeReporterTest()
        : clock(platform::WallTime(sys_days(year(2026) / 3 / 1) + hours(10) + milliseconds(250))),
          log({folder.path().string()}, EmTransactionLog::Identity{7, "kid", "1001", 42}, clock, sleeper) {}

    void SetUp() override { ASSERT_TRUE(desktop.ready()) << desktop.failure(); }

    std::vector<nlohmann::json> lines() {
        std::vector<nlohmann::json> result;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            std::ifstream file(entry.path());
            for (std::string line; std::getline(file, line);) result.push_back(nlohmann::json::parse(line));
        }
        return result;
    }

    platform::testing::TemporaryFolder folder;
    platform::testing::FakeWallClock clock;
    platform::SystemSleeper sleeper;
    EmTransactionLog log;
    FakeDesktop desktop;
    FakeSender sender;
    std::vector<contracts::CompanionPipeResponse> applied;
};

TEST_F(SessionLockEdgeReporterTest, LockedHintChangesAreReportedOneAtATimeInOrder) {
    LogindLockEdgeSource source(desktop.connect("system"));
    SessionLockEdgeReporter reporter(log, source, clock, sender.send(),
                                     [&](const contracts::CompanionPipeResponse& r) { applied.push_back(r); });
    reporter.start();
    ASSERT_TRUE(reporter.started());

    // Two locks in a row are two edges: nothing is folded together.
    for (bool locked : {true, true, false, false}) desktop.setLocked(locked);
    ASSERT_TRUE(waitUntil([&] { return lines().size() == 4; }));
    ASSERT_EQ(sender.sent, std::vector<std::string>{"locked"});

    auto answered = response();
    answered.serviceStatus = "Answered";
    sender.answer(answered);
    ASSERT_EQ(sender.sent, (std::vector<std::string>{"locked", "locked"}));
    sender.answer(std::unexpected(CompanionSocketClientError::connectFailed("/run/norvale/companion.sock")));
    sender.answer(std::unexpected(CompanionSocketClientError::receiveTimedOut(10)));
    sender.answer(response("unknown command"));
    EXPECT_TRUE(sender.pending.empty());
    EXPECT_EQ(sender.sent, (std::vector<std::string>{"locked", "locked", "unlocked", "unlocked"}));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].serviceStatus, "Answered");

    const std::string observed = "2026-03-01T10:00:00.250Z";
    const nlohmann::json expected[] = {
        {{"event", "session_lock_edge_observed"}, {"payload", {{"edge", "locked"}, {"observed_utc", observed}}}},
        {{"event", "session_lock_edge_observed"}, {"payload", {{"edge", "locked"}, {"observed_utc", observed}}}},
        {{"event", "session_lock_edge_observed"}, {"payload", {{"edge", "unlocked"}, {"observed_utc", observed}}}},
        {{"event", "session_lock_edge_observed"}, {"payload", {{"edge", "unlocked"}, {"observed_utc", observed}}}},
        {{"event", "session_lock_edge_reported"},
         {"payload", {{"edge", "locked"}, {"observed_utc", observed}, {"em_outcome", "answered"}, {"error", nullptr}}}},
        {{"event", "session_lock_edge_reported"},
         {"payload",
          {{"edge", "locked"},
           {"observed_utc", observed},
           {"em_outcome", "socket_failed"},
           {"error", "Could not connect to companion socket at /run/norvale/companion.sock."}}}},
        {{"event", "session_lock_edge_reported"},
         {"payload",
          {{"edge", "unlocked"}, {"observed_utc", observed}, {"em_outcome", "receive_timed_out"}, {"error", nullptr}}}},
        {{"event", "session_lock_edge_reported"},
         {"payload",
          {{"edge", "unlocked"}, {"observed_utc", observed}, {"em_outcome", "mr_error"}, {"error", "unknown command"}}}},
    };
    const auto written = lines();
    ASSERT_EQ(written.size(), std::size(expected));
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(written[i]["event"], expected[i]["event"]);
        EXPECT_EQ(written[i]["kind"], "em");
        EXPECT_EQ(written[i]["payload"], expected[i]["payload"]);
    }
}

TEST_F(SessionLockEdgeReporterTest, StartingTwiceWatchesOnce) {
    LogindLockEdgeSource source(desktop.connect("system"));
    SessionLockEdgeReporter reporter(log, source, clock, sender.send(), [](const auto&) {});
    reporter.start();
    reporter.start();
    desktop.setLocked(true);
    ASSERT_TRUE(waitUntil([&] { return !sender.pending.empty(); }));
    sender.answer(response());
    desktop.setLocked(false);
    // Had the change been heard twice, the second "locked" would come before this edge.
    ASSERT_TRUE(waitUntil([&] { return sender.sent.size() == 2; }));
    EXPECT_EQ(sender.sent, (std::vector<std::string>{"locked", "unlocked"}));
    EXPECT_EQ(lines().size(), 3u);
}

TEST_F(SessionLockEdgeReporterTest, WithoutLogindNothingIsWatchedAndEdgesCanStillBeObserved) {
    FakeDesktop withoutLogind({.login1 = false});
    ASSERT_TRUE(withoutLogind.ready()) << withoutLogind.failure();
    LogindLockEdgeSource source(withoutLogind.connect("system"), milliseconds(500));
    SessionLockEdgeReporter reporter(log, source, clock, sender.send(), [](const auto&) {});
    reporter.start();
    EXPECT_FALSE(reporter.started());

    reporter.observe("locked");
    EXPECT_EQ(sender.sent, std::vector<std::string>{"locked"});
}

TEST_F(SessionLockEdgeReporterTest, AnEdgeAfterTheReporterIsGoneIsDropped) {
    struct KeptSource final : SessionLockEdgeSource {
        std::function<void(std::string_view)> onEdge;
        bool startWatching(std::function<void(std::string_view)> handler) override {
            onEdge = std::move(handler);
            return true;
        }
    } source;
    {
        SessionLockEdgeReporter reporter(log, source, clock, sender.send(), [](const auto&) {});
        reporter.start();
        ASSERT_TRUE(reporter.started());
        source.onEdge("locked");
        EXPECT_EQ(sender.sent.size(), 1u);
    }
    source.onEdge("unlocked");
    EXPECT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(lines().size(), 1u);
}

}  // namespace
}  // namespace norvale::agent
