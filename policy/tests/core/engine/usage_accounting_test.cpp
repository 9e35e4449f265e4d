// Locked time, usage buckets with their billable totals, and the live and remaining seconds of a
// target.
#include <gtest/gtest.h>

#include <limits>

#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

class Accounting : public testing::Test {
protected:
    Accounting() {
        PolicyStateParts parts;
        parts.time_limit_policies["1001"] = {
            limit("app", "app:game", "Game"), limit("group", "group:kids", "Kids"),
            limit("device", "screen:device", "This computer"),
            with_accounting(limit("app", "app:both", "Both"), accounting(true, true, true))};
        core->put_policy_in_force(finalize_policy_state(std::move(parts)));
    }

    UsageTimeBreakdown bucket(std::string_view key, const char* date = "2024-03-09") const {
        const auto it = core->runtime().usage_buckets.find(build_state_key("1001", key, date));
        return it == core->runtime().usage_buckets.end() ? UsageTimeBreakdown{} : it->second;
    }
    std::optional<std::int32_t> billable(std::string_view key, const char* date = "2024-03-09") const {
        const auto it = core->runtime().billable_seconds.find(build_state_key("1001", key, date));
        if (it == core->runtime().billable_seconds.end()) return std::nullopt;
        return it->second;
    }

    std::unique_ptr<PolicyCore> core = make_engine(300);
    Instant t0 = at("2024-03-09T10:00:00Z");
};

TEST_F(Accounting, LockedSubjectsAccrueLockedTimeWithoutLeaseCap) {
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", t0, "group:kids"), t0));
    ASSERT_TRUE(core->add_active_process(active_process(20, "2002", "app:game", t0), t0));
    core->add_usage_breakdown("1001", "app:game", "2024-03-09", fg(100), accounting(true, false, false));
    core->runtime().locked_subjects["1001"] = t0;
    const Instant now = at("2024-03-09T10:30:00Z");

    EXPECT_TRUE(core->apply_paused_leases(now, 0));
    EXPECT_EQ(bucket("app:game"), fg(100) + locked(1800));
    EXPECT_EQ(billable("app:game"), 100);  // locked time is never billed
    EXPECT_EQ(bucket("group:kids"), locked(1800));
    EXPECT_EQ(bucket("screen:device"), locked(1800));
    EXPECT_EQ(core->runtime().active_app_sessions.at("1001|app:game").last_known_active, now);
    EXPECT_EQ(core->runtime().active_screen_sessions.at("1001").last_accounted, now);
    // Another child's session is the lease pass's business.
    EXPECT_EQ(core->runtime().active_app_sessions.at("2002|app:game").last_known_active, t0);

    EXPECT_FALSE(core->apply_paused_leases(now, 0));  // nothing behind any more
    EXPECT_FALSE(core->apply_paused_leases(at("2024-03-09T10:00:00Z"), 0));
}

TEST_F(Accounting, PausedPassSplitsAtTheDayResetAndDoesNothingWithoutLocks) {
    const Instant before_reset = at("2024-03-09T03:00:00Z");
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", before_reset), before_reset));
    EXPECT_FALSE(core->apply_paused_leases(at("2024-03-09T05:00:00Z"), 0));

    core->runtime().locked_subjects["1001"] = before_reset;
    EXPECT_TRUE(core->apply_paused_leases(at("2024-03-09T05:00:00Z"), 0));
    EXPECT_EQ(bucket("app:game", "2024-03-08"), locked(3600));
    EXPECT_EQ(bucket("app:game", "2024-03-09"), locked(3600));
}

TEST_F(Accounting, PausingMovesTheCursorsOfTheSubjectsRunningSessions) {
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", t0, "group:kids"), t0));
    ASSERT_TRUE(core->add_active_process(active_process(20, "2002", "app:game", t0), t0));
    const Instant lock = at("2024-03-09T10:02:00Z");

    EXPECT_TRUE(core->pause_subject_accounting("1001", lock));
    EXPECT_EQ(core->runtime().locked_subjects.at("1001"), lock);
    const auto& rt = core->runtime();
    EXPECT_EQ(rt.active_app_sessions.at("1001|app:game"),
              (UsageSession{"1001", "app:game", "app:game app", {10}, t0, lock, lock}));
    EXPECT_EQ(rt.active_group_sessions.at("1001|group:kids").last_accounted, lock);
    EXPECT_EQ(rt.active_screen_sessions.at("1001").last_known_active, lock);
    EXPECT_EQ(rt.active_app_sessions.at("2002|app:game").last_known_active, t0);
    EXPECT_TRUE(rt.usage_buckets.empty());  // pausing accounts nothing itself

    // Locking a child without running sessions again at the same instant changes nothing.
    EXPECT_TRUE(core->pause_subject_accounting("3003", lock));
    EXPECT_FALSE(core->pause_subject_accounting("3003", lock));
    EXPECT_TRUE(core->pause_subject_accounting("3003", t0));
}

struct BreakdownCase {
    const char* name;
    const char* device_id;
    const char* tracking_key;
    std::vector<std::string> counted_keys;  // every key whose bucket receives the breakdown
};

void PrintTo(const BreakdownCase& c, std::ostream* os) { *os << c.name; }

class DeviceSuffix : public testing::TestWithParam<BreakdownCase> {};

// A device-scoped rule counts under "<key>:<device id>"; its time counts toward the plain key too.
TEST_P(DeviceSuffix, CountsTheUsageOnceMoreUnderThePlainKey) {
    const BreakdownCase& c = GetParam();
    auto core = make_engine(300, c.device_id);
    core->add_usage_breakdown("1001", c.tracking_key, "2024-03-09", fg(30) + bg(10), accounting(true, true, false));

    TextMap<UsageTimeBreakdown> expected;
    TextMap<std::int32_t> expected_billable;
    for (const std::string& key : c.counted_keys) {
        expected[build_state_key("1001", key, "2024-03-09")] = fg(30) + bg(10);
        expected_billable[build_state_key("1001", key, "2024-03-09")] = 40;
    }
    EXPECT_EQ(core->runtime().usage_buckets, expected);
    EXPECT_EQ(core->runtime().billable_seconds, expected_billable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSuffix,
    testing::Values(BreakdownCase{"plain_key", "dev-1", "app:game", {"app:game"}},
                    BreakdownCase{"device_key", "dev-1", "app:game:dev-1", {"app:game:dev-1", "app:game"}},
                    BreakdownCase{
                        "repeated_suffix", "dev-1", "app:game:dev-1:dev-1", {"app:game:dev-1:dev-1", "app:game"}},
                    BreakdownCase{"other_device", "dev-1", "app:game:dev-2", {"app:game:dev-2"}},
                    BreakdownCase{"suffix_without_colon", "dev-1", "app:gamedev-1", {"app:gamedev-1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Accounting, BucketsGrowAndKeepTheirBillableTotalUnderTheAccounting) {
    const UsageAccounting foreground_only = accounting(true, false, false);
    core->add_usage_breakdown("1001", "app:game", "2024-03-09", fg(60) + bg(30) + idle(20), foreground_only);
    core->add_usage_breakdown("1001", "app:game", "2024-03-09", fg(40) + locked(500), foreground_only);
    EXPECT_EQ(bucket("app:game"), fg(100) + bg(30) + idle(20) + locked(500));
    EXPECT_EQ(billable("app:game"), 100);
    // The total follows the accounting of the latest addition.
    core->add_usage_breakdown("1001", "app:game", "2024-03-09", idle(1), accounting(true, true, true));
    EXPECT_EQ(billable("app:game"), 151);

    // Nothing to add: no bucket is made.
    core->add_usage_breakdown("1001", "app:none", "2024-03-09", UsageTimeBreakdown{}, foreground_only);
    core->add_usage_breakdown("1001", "app:none", "2024-03-09", fg(-5) + bg(5), foreground_only);
    EXPECT_FALSE(core->runtime().usage_buckets.contains(build_state_key("1001", "app:none", "2024-03-09")));
}

// Counts and totals near the 32-bit edge stay at its end instead of wrapping to negative numbers.
TEST_F(Accounting, BucketsAndBillableTotalsSaturate) {
    const UsageAccounting all = accounting(true, true, true);
    core->add_usage_breakdown("1001", "app:both", "2024-03-09", fg(kInt32Max - 10) + bg(kInt32Max), all);
    EXPECT_EQ(billable("app:both"), kInt32Max);
    core->add_usage_breakdown("1001", "app:both", "2024-03-09", fg(60), all);
    EXPECT_EQ(bucket("app:both"), fg(kInt32Max) + bg(kInt32Max));
    EXPECT_EQ(billable("app:both"), kInt32Max);

    // A breakdown whose components would wrap to a total below 1 still counts.
    core->add_usage_breakdown("1001", "app:big", "2024-03-09", fg(kInt32Max) + bg(kInt32Max) + idle(2), all);
    EXPECT_EQ(bucket("app:big"), fg(kInt32Max) + bg(kInt32Max) + idle(2));
}

TEST_F(Accounting, LiveSecondsCountFromTheCursorOfTheSessionThatCountsTheKey) {
    const Instant cursor = at("2024-03-09T03:50:00Z");
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", cursor, "group:kids"), cursor));
    ASSERT_TRUE(core->add_active_process(active_process(11, "1001", "app:free", cursor, "group:free"),
                                         at("2024-03-09T03:55:00Z")));
    const Instant now = at("2024-03-09T04:10:00Z");  // 10 minutes before the reset, 10 after

    struct Case {
        const char* key;
        const char* date;
        std::int32_t seconds;
    };
    for (const Case& c : {
             Case{"app:game", "2024-03-09", 600},
             Case{"app:game", "2024-03-08", 600},
             Case{"group:kids", "2024-03-09", 600},     // a group limit
             Case{"screen:device", "2024-03-09", 600},  // a device limit: the screen session
             Case{"group:free", "2024-03-08", 300},     // no limit: a group key by its prefix
             Case{"screen:anything", "2024-03-09", 600},
             Case{"app:free", "2024-03-08", 300},
             Case{"app:none", "2024-03-09", 0},
         }) {
        EXPECT_EQ(core->live_seconds_for_tracking("1001", c.key, now, 0, c.date), c.seconds) << c.key << " " << c.date;
    }

    // The process set is not consulted; a session without a cursor has nothing live.
    core->runtime().active_app_sessions.at("1001|app:game").runtime_ids.clear();
    EXPECT_EQ(core->live_seconds_for_tracking("1001", "app:game", now, 0, "2024-03-09"), 600);
    core->runtime().active_app_sessions.at("1001|app:game").last_known_active.reset();
    EXPECT_EQ(core->live_seconds_for_tracking("1001", "app:game", now, 0, "2024-03-09"), 0);

    core->runtime().locked_subjects["1001"] = now;
    EXPECT_EQ(core->live_seconds_for_tracking("1001", "screen:device", now, 0, "2024-03-09"), 0);
}

struct RemainingCase {
    const char* name;
    std::int32_t daily_limit;
    std::optional<std::int32_t> remote;
    std::optional<std::int32_t> billable;
    std::int64_t live;
    std::int32_t remaining;
};

void PrintTo(const RemainingCase& c, std::ostream* os) { *os << c.name; }

class RemainingSeconds : public testing::TestWithParam<RemainingCase> {};

TEST_P(RemainingSeconds, SubtractsRemoteBillableAndLiveSeconds) {
    const RemainingCase& c = GetParam();
    auto core = make_engine(300);
    const Instant now = at("2024-03-09T12:00:00Z");
    const Instant cursor = add_seconds(now, -c.live);
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", cursor), cursor));
    const std::string key = build_state_key("1001", "app:game", "2024-03-09");
    if (c.remote) core->runtime().remote_usage_seconds[key] = *c.remote;
    if (c.billable) core->runtime().billable_seconds[key] = *c.billable;

    EXPECT_EQ(core->remaining_seconds_for_tracking("1001", "app:game", c.daily_limit, now, 0, "2024-03-09"),
              c.remaining);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemainingSeconds,
                         testing::Values(RemainingCase{"goes_negative", 3600, 600, 2400, 700, -100},
                                         RemainingCase{"missing_values_count_zero", 3600, std::nullopt, std::nullopt, 0,
                                                       3600},
                                         RemainingCase{"live_only", 3600, std::nullopt, std::nullopt, 1000, 2600},
                                         // Far past the 32-bit range, held at its ends instead of wrapping around.
                                         RemainingCase{"held_at_the_lower_end", 0, kInt32Max, kInt32Max, 0, kInt32Min}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvale::policy
