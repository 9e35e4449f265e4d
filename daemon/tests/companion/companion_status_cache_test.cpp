// The poll statuses kept between engine changes: kept while nothing changed the engine and the
// status is young, asked again after any operation that changes the engine, after the tick's age
// and when the clock is set back; failures are never kept.

#include "companion/companion_status_cache.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../policy_host/fake_policy_core_library.hpp"
#include "../policy_host/policy_host_test_support.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using Json = contracts::coding::Json;

const contracts::Timestamp kStatusCacheNow = sys_days(2024y / May / 1) + hours(9);

class CompanionStatusCacheTest : public ::testing::Test {
protected:
    CompanionStatusCacheTest() { answerRemaining(1800); }

    // The engine answers every status query with one app target that has `remaining` seconds left.
    void answerRemaining(std::int64_t remaining) {
        const Json target{{"target_kind", "app"},
                          {"tracking_key", "app:game"},
                          {"display_name", "Game"},
                          {"state", "active"},
                          {"reason_code", "allowed_tracking_started"},
                          {"daily_limit_seconds", 3600},
                          {"remaining_seconds", remaining},
                          {"usage",
                           {{"persisted", Json::object()},
                            {"live", Json::object()},
                            {"total",
                             {{"foreground_seconds", 0},
                              {"background_seconds", 0},
                              {"idle_seconds", 0},
                              {"locked_seconds", 0}}},
                            {"billable_seconds", 0}}},
                          {"active_runtime_count", 0}};
        library.answer("queryStatus", 0,
                       Json{{"schema_version", 1},
                            {"type", "status_snapshot"},
                            {"generated_at_utc", "2024-05-01T07:05:09+00:00"},
                            {"subject_platform_id", "1001"},
                            {"policy_revision", 7},
                            {"targets", Json::array({target})}}
                           .dump());
    }

    std::int64_t remainingAt(contracts::Timestamp at, const std::string& subject = "1001") {
        const auto status = cache.status(subject, at);
        EXPECT_TRUE(status.has_value());
        if (!status || (*status)->targets.empty()) return -1;
        return (*status)->targets.front().remainingSeconds;
    }

    std::size_t queries() const {
        std::size_t count = 0;
        for (const auto& call : library.calls()) count += call.function == "queryStatus" ? 1 : 0;
        return count;
    }

    testing::FakePolicyCoreLibrary library;
    testing::FakeLocalTimeOffset offset;
    testing::CountingUuids uuids;
    platform::testing::FakeWallClock clock{kStatusCacheNow};
    PolicyCoreHost host{PolicyCoreHost::Configuration{.deviceId = "device-1", .dayResetTimeLocal = "00:00"},
                        PolicyCoreHost::Platform{.library = library,
                                                 .localTimeOffset = offset,
                                                 .wallClock = clock,
                                                 .newUuid = [this] { return uuids(); }}};
    CompanionStatusCache cache{host};
};

TEST_F(CompanionStatusCacheTest, PollsOfOneChildWithinTheTickShareOneQueryWithRuntimeIds) {
    EXPECT_EQ(remainingAt(kStatusCacheNow), 1800);
    answerRemaining(1700);  // the engine would say otherwise, but nothing told it anything
    EXPECT_EQ(remainingAt(kStatusCacheNow + milliseconds(999)), 1800);
    EXPECT_EQ(queries(), 1u);
    EXPECT_EQ(Json::parse(library.lastRequest("queryStatus"))["include_runtime_ids"], true);

    // Another child has its own status.
    EXPECT_EQ(remainingAt(kStatusCacheNow, "1002"), 1700);
    EXPECT_EQ(queries(), 2u);
}

TEST_F(CompanionStatusCacheTest, EveryOperationThatChangesTheEngineReachesTheNextPoll) {
    const contracts::Timestamp at = kStatusCacheNow;
    const std::vector<std::pair<std::string, std::function<void(PolicyCoreHost&)>>> changes = {
        {"event", [&](PolicyCoreHost& h) {
             (void)h.submitEvent("process_stopped", "test", at, PolicyCoreProcessStoppedPayload{.processId = 5});
         }},
        {"tick", [&](PolicyCoreHost& h) { (void)h.tick("usage_flush", at); }},
        {"policy", [&](PolicyCoreHost& h) { (void)h.replacePolicyBundle("{}"); }},
        {"snapshot", [&](PolicyCoreHost& h) { (void)h.importSnapshot(testing::FakePolicyCoreLibrary::emptySnapshot()); }},
        {"usage", [&](PolicyCoreHost& h) { (void)h.setUsage("1001", "app:game", "2024-05-01", 60); }},
    };
    std::int64_t remaining = 1800;
    ASSERT_EQ(remainingAt(at), remaining);
    for (const auto& [name, change] : changes) {
        answerRemaining(--remaining);
        change(host);
        EXPECT_EQ(remainingAt(at), remaining) << name;
        EXPECT_EQ(remainingAt(at), remaining) << name;  // and kept again
    }
    EXPECT_EQ(queries(), 1 + changes.size());
}

TEST_F(CompanionStatusCacheTest, AStatusIsAskedAgainAfterTheTickOrWithTheClockSetBack) {
    ASSERT_EQ(remainingAt(kStatusCacheNow), 1800);
    answerRemaining(1799);
    EXPECT_EQ(remainingAt(kStatusCacheNow + CompanionStatusCache::maxAge), 1799);
    answerRemaining(1798);
    EXPECT_EQ(remainingAt(kStatusCacheNow), 1798);
    answerRemaining(1797);
    EXPECT_EQ(remainingAt(kStatusCacheNow + milliseconds(1)), 1798) << "the status read after the clock was set back holds";
    EXPECT_EQ(queries(), 3u);
}

TEST_F(CompanionStatusCacheTest, AFailedQueryIsNotKept) {
    library.answer("queryStatus", 3,
                   R"({"schema_version":1,"type":"error","error_code":"internal","message":"down","retryable":true})");
    EXPECT_FALSE(cache.status("1001", kStatusCacheNow).has_value());
    answerRemaining(1800);
    EXPECT_EQ(remainingAt(kStatusCacheNow), 1800);
    EXPECT_EQ(queries(), 2u);
}

}  // namespace
}  // namespace norvale::daemon
