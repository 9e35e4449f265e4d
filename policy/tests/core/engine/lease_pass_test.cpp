// The lease pass: a running session is accounted up to the event's instant, at most one lease past
// its cursor, split by usage day and by foreground, background and idle time.
#include <gtest/gtest.h>

#include <map>

#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

using Buckets = std::map<std::string, UsageTimeBreakdown>;  // by state key, ordered for messages

Buckets buckets_of(const PolicyCore& core) {
    return {core.runtime().usage_buckets.begin(), core.runtime().usage_buckets.end()};
}

std::string game_key(const char* date) { return build_state_key("1001", "app:game", date); }

struct LeaseCase {
    const char* name;
    UsageAccounting accounting;
    bool in_foreground;
    std::optional<const char*> idle_started;
    const char* cursor;
    const char* now;
    Buckets buckets;
    std::optional<const char*> cursor_after;  // none: the lease ran out and the session closed
    bool changed;
    std::int32_t billable_today;  // of the 2024-03-09 bucket
};

void PrintTo(const LeaseCase& c, std::ostream* os) { *os << c.name; }

class LeasePassOnAnAppSession : public testing::TestWithParam<LeaseCase> {};

TEST_P(LeasePassOnAnAppSession, AccountsUpToOneLease) {
    const LeaseCase& c = GetParam();
    auto core = make_engine(300);
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {with_accounting(limit("app", "app:game", "Game"), c.accounting)};
    core->put_policy_in_force(finalize_policy_state(std::move(parts)));
    const Instant cursor = at(c.cursor);
    ASSERT_TRUE(core->add_active_process(active_process(10, "1001", "app:game", cursor), cursor));
    core->runtime().user_activity["1001"] = UserActivity{
        c.in_foreground ? 10 : 99, c.idle_started ? std::optional<Instant>(at(*c.idle_started)) : std::nullopt};

    EXPECT_EQ(core->apply_leases(at(c.now), 0), c.changed);

    EXPECT_EQ(buckets_of(*core), c.buckets);
    const auto billable = core->runtime().billable_seconds.find(game_key("2024-03-09"));
    EXPECT_EQ(billable == core->runtime().billable_seconds.end() ? 0 : billable->second, c.billable_today);
    if (c.cursor_after) {
        const UsageSession& session = core->runtime().active_app_sessions.at("1001|app:game");
        EXPECT_EQ(session.last_known_active, at(*c.cursor_after));
        EXPECT_EQ(session.last_accounted, at(*c.cursor_after));
        EXPECT_EQ(session.active_since, cursor);
        EXPECT_TRUE(core->lease_expired_process_starts().empty());
    } else {
        EXPECT_TRUE(core->runtime().active_processes.empty());
        EXPECT_TRUE(core->runtime().active_app_sessions.empty());
        EXPECT_TRUE(core->runtime().active_screen_sessions.empty());
        EXPECT_EQ(core->lease_expired_process_starts(), (std::unordered_map<std::int32_t, Instant>{{10, cursor}}));
    }
}

const UsageAccounting kDefault = accounting(true, false, false);

INSTANTIATE_TEST_SUITE_P(
    Cases, LeasePassOnAnAppSession,
    testing::Values(LeaseCase{"within_the_lease",
                              kDefault,
                              true,
                              std::nullopt,
                              "2024-03-09T10:00:00Z",
                              "2024-03-09T10:01:00Z",
                              {{game_key("2024-03-09"), fg(60)}},
                              "2024-03-09T10:01:00Z",
                              true,
                              60},
                    LeaseCase{"exactly_one_lease",
                              kDefault,
                              true,
                              std::nullopt,
                              "2024-03-09T10:00:00Z",
                              "2024-03-09T10:05:00Z",
                              {{game_key("2024-03-09"), fg(300)}},
                              "2024-03-09T10:05:00Z",
                              true,
                              300},
                    LeaseCase{"capped_by_the_lease",
                              kDefault,
                              true,
                              std::nullopt,
                              "2024-03-09T10:01:00Z",
                              "2024-03-09T10:20:00Z",
                              {{game_key("2024-03-09"), fg(300)}},
                              std::nullopt,
                              true,
                              300},
                    LeaseCase{"clock_went_back",
                              kDefault,
                              true,
                              std::nullopt,
                              "2024-03-09T10:00:00Z",
                              "2024-03-09T09:59:00Z",
                              {},
                              "2024-03-09T10:00:00Z",
                              false,
                              0},
                    LeaseCase{"no_time_passed",
                              kDefault,
                              true,
                              std::nullopt,
                              "2024-03-09T10:00:00Z",
                              "2024-03-09T10:00:00Z",
                              {},
                              "2024-03-09T10:00:00Z",
                              false,
                              0},
                    // The fraction of a second left over stays before the cursor, to be accounted next time.
                    LeaseCase{"fractions_carry_over",
                              kDefault,
                              true,
                              std::nullopt,
                              "2024-03-09T10:00:00.5Z",
                              "2024-03-09T10:01:00.2Z",
                              {{game_key("2024-03-09"), fg(59)}},
                              "2024-03-09T10:00:59.5Z",
                              true,
                              59},
                    LeaseCase{"across_the_day_reset",
                              kDefault,
                              true,
                              std::nullopt,
                              "2024-03-09T03:58:00Z",
                              "2024-03-09T04:02:00Z",
                              {{game_key("2024-03-08"), fg(120)}, {game_key("2024-03-09"), fg(120)}},
                              "2024-03-09T04:02:00Z",
                              true,
                              120},
                    LeaseCase{"lease_ends_after_the_day_reset",
                              kDefault,
                              true,
                              std::nullopt,
                              "2024-03-09T03:58:00Z",
                              "2024-03-09T05:00:00Z",
                              {{game_key("2024-03-08"), fg(120)}, {game_key("2024-03-09"), fg(180)}},
                              std::nullopt,
                              true,
                              180},
                    LeaseCase{"idle_after_the_pause",
                              accounting(true, false, false, 120),
                              true,
                              "2024-03-09T10:00:00Z",
                              "2024-03-09T10:01:00Z",
                              "2024-03-09T10:03:00Z",
                              {{game_key("2024-03-09"), fg(60) + idle(60)}},
                              "2024-03-09T10:03:00Z",
                              true,
                              60},
                    LeaseCase{"idle_billed",
                              accounting(true, false, true, 120),
                              true,
                              "2024-03-09T10:00:00Z",
                              "2024-03-09T10:01:00Z",
                              "2024-03-09T10:03:00Z",
                              {{game_key("2024-03-09"), fg(60) + idle(60)}},
                              "2024-03-09T10:03:00Z",
                              true,
                              120},
                    LeaseCase{"idle_without_a_pause_setting",
                              kDefault,
                              true,
                              "2024-03-09T10:00:00Z",
                              "2024-03-09T10:01:00Z",
                              "2024-03-09T10:03:00Z",
                              {{game_key("2024-03-09"), fg(120)}},
                              "2024-03-09T10:03:00Z",
                              true,
                              120},
                    LeaseCase{"background_billing_in_the_foreground",
                              accounting(false, true, false),
                              true,
                              std::nullopt,
                              "2024-03-09T10:00:00Z",
                              "2024-03-09T10:01:00Z",
                              {{game_key("2024-03-09"), bg(60)}},
                              "2024-03-09T10:01:00Z",
                              true,
                              60},
                    LeaseCase{"another_process_in_the_foreground",
                              kDefault,
                              false,
                              std::nullopt,
                              "2024-03-09T10:00:00Z",
                              "2024-03-09T10:01:00Z",
                              {{game_key("2024-03-09"), bg(60)}},
                              "2024-03-09T10:01:00Z",
                              true,
                              0}),
    [](const auto& info) { return std::string(info.param.name); });

class LeasePass : public testing::Test {
protected:
    void install(PolicyStateParts parts) { core->put_policy_in_force(finalize_policy_state(std::move(parts))); }
    void start(ActiveProcess process) { ASSERT_TRUE(core->add_active_process(std::move(process), t0)); }

    std::unique_ptr<PolicyCore> core = make_engine(300);
    Instant t0 = at("2024-03-09T10:00:00Z");
    Instant t1 = at("2024-03-09T10:01:00Z");
};

TEST_F(LeasePass, UsesTheRuleAccountingWithoutALimitAndWritesNothingWithoutEither) {
    PolicyStateParts parts;
    PolicyRule game = rule("game", "app:game");
    game.usage_accounting = accounting(false, true, false);
    parts.policies["1001"] = {game};
    install(std::move(parts));
    start(active_process(10, "1001", "app:game", t0));
    start(active_process(11, "1001", "app:other", t0));

    EXPECT_TRUE(core->apply_leases(t1, 0));
    EXPECT_EQ(buckets_of(*core), (Buckets{{game_key("2024-03-09"), bg(60)}}));
    EXPECT_EQ(core->runtime().billable_seconds.at(game_key("2024-03-09")), 60);
    // Unaccounted time still moves the cursor.
    EXPECT_EQ(core->runtime().active_app_sessions.at("1001|app:other").last_known_active, t1);
    EXPECT_EQ(core->runtime().active_screen_sessions.at("1001").last_known_active, t1);
}

TEST_F(LeasePass, WebTargetsCountAsForeground) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("web", "web:domain:example.org", "Example")};
    install(std::move(parts));
    start(active_process(10, "1001", "web:domain:example.org", t0));
    core->runtime().user_activity["1001"] = UserActivity{99, std::nullopt};

    EXPECT_TRUE(core->apply_leases(t1, 0));
    EXPECT_EQ(core->runtime().usage_buckets.at(build_state_key("1001", "web:domain:example.org", "2024-03-09")),
              fg(60));
}

TEST_F(LeasePass, GroupTimeIsBackgroundOnlyWhileReportedHidden) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("group", "group:kids", "Kids"), limit("group", "group:arts", "Arts"),
                                         limit("group", "group:chat", "Chat")};
    install(std::move(parts));
    start(active_process(10, "1001", "app:game", t0, "group:kids"));
    start(active_process(11, "1001", "app:draw", t0, "group:arts"));
    start(active_process(12, "1001", "app:talk", t0, "group:chat"));
    core->runtime().group_visibility["1001|group:kids"] = false;
    core->runtime().group_visibility["1001|group:arts"] = true;
    core->runtime().user_activity["1001"] = UserActivity{99, std::nullopt};  // no group's process in use

    EXPECT_TRUE(core->apply_leases(t1, 0));
    EXPECT_EQ(buckets_of(*core), (Buckets{{build_state_key("1001", "group:kids", "2024-03-09"), bg(60)},
                                          {build_state_key("1001", "group:arts", "2024-03-09"), fg(60)},
                                          {build_state_key("1001", "group:chat", "2024-03-09"), fg(60)}}));
}

TEST_F(LeasePass, ScreenTimeIsForegroundUnderEachScreenLimitAndNeverIdle) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {
        with_accounting(limit("device", "screen:device", "This computer"), accounting(true, false, false, 60)),
        limit("global", "screen:global", "All devices"), limit("app", "screen:other", "Not a screen limit here")};
    install(std::move(parts));
    start(active_process(10, "1001", "app:game", t0));
    core->runtime().user_activity["1001"] = UserActivity{99, at("2024-03-09T09:00:00Z")};

    EXPECT_TRUE(core->apply_leases(t1, 0));
    EXPECT_EQ(buckets_of(*core), (Buckets{{build_state_key("1001", "screen:device", "2024-03-09"), fg(60)},
                                          {build_state_key("1001", "screen:global", "2024-03-09"), fg(60)}}));
    EXPECT_EQ(core->runtime().active_screen_sessions.at("1001").last_known_active, t1);
}

TEST_F(LeasePass, ExpiryRemovesEveryProcessOfTheClosedSessions) {
    start(active_process(10, "1001", "app:game", at("2024-03-09T09:00:00Z"), "group:kids"));
    start(active_process(11, "1001", "app:game", at("2024-03-09T09:30:00Z")));
    core->runtime().user_activity["1001"] = UserActivity{10, std::nullopt};
    // A process started and accounted later is still inside its lease in its own app session, but
    // the screen session it shares runs out and takes it along.
    ASSERT_TRUE(core->add_active_process(active_process(12, "1001", "app:chat", t0), at("2024-03-09T10:30:00Z")));

    EXPECT_TRUE(core->apply_leases(at("2024-03-09T10:31:00Z"), 0));
    EXPECT_TRUE(core->runtime().active_processes.empty());
    EXPECT_TRUE(core->runtime().active_app_sessions.empty());
    EXPECT_TRUE(core->runtime().active_group_sessions.empty());
    EXPECT_TRUE(core->runtime().active_screen_sessions.empty());
    EXPECT_EQ(core->lease_expired_process_starts(),
              (std::unordered_map<std::int32_t, Instant>{
                  {10, at("2024-03-09T09:00:00Z")}, {11, at("2024-03-09T09:30:00Z")}, {12, t0}}));
    EXPECT_EQ(core->runtime().user_activity.at("1001").foreground_process_id, std::nullopt);
}

TEST_F(LeasePass, AZeroLeaseClosesSessionsWithNothingAccounted) {
    core = make_engine(0);
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("app", "app:game", "Game")};
    install(std::move(parts));
    start(active_process(10, "1001", "app:game", t0));

    // Less than a whole second: nothing has run out yet.
    EXPECT_TRUE(core->apply_leases(at("2024-03-09T10:00:00.9Z"), 0));
    EXPECT_EQ(core->runtime().active_app_sessions.at("1001|app:game").last_known_active, t0);

    EXPECT_TRUE(core->apply_leases(at("2024-03-09T10:00:01Z"), 0));
    EXPECT_TRUE(core->runtime().usage_buckets.empty());
    EXPECT_TRUE(core->runtime().active_processes.empty());
}

TEST_F(LeasePass, SkipsLockedSubjectsAndEmptySessions) {
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("app", "app:game", "Game")};
    install(std::move(parts));
    start(active_process(10, "1001", "app:game", t0));
    core->runtime().active_app_sessions["2002|app:game"] = UsageSession{"2002", "app:game", "Game", {}, t0, t0, t0};
    core->runtime().locked_subjects["1001"] = t0;

    EXPECT_FALSE(core->apply_leases(at("2024-03-09T11:00:00Z"), 0));
    EXPECT_TRUE(core->runtime().usage_buckets.empty());
    EXPECT_EQ(core->runtime().active_processes.size(), 1u);
}

// A lease longer than 2^31 seconds: the accounted seconds are summed in 64 bits, so the cursor
// reaches the event instead of wrapping to a negative count that would leave it where it was. Of so
// long a span only the last 62 usage days are written to buckets (each whole but the last), so the
// pass takes no step per day of the decades it covers.
TEST_F(LeasePass, AccountsSpansBeyondTheThirtyTwoBitRange) {
    core = make_engine(CoreConfig::kMaxLeaseSeconds);
    PolicyStateParts parts;
    parts.time_limit_policies["1001"] = {limit("app", "app:game", "Game")};
    install(std::move(parts));
    start(active_process(10, "1001", "app:game", t0));
    core->runtime().user_activity["1001"] = UserActivity{10, std::nullopt};
    const Instant now = add_seconds(t0, (std::int64_t{1} << 31) + 100);

    EXPECT_TRUE(core->apply_leases(now, 0));
    EXPECT_EQ(core->runtime().active_app_sessions.at("1001|app:game").last_known_active, now);
    const std::map<std::string, UsageTimeBreakdown> buckets(core->runtime().usage_buckets.begin(),
                                                            core->runtime().usage_buckets.end());
    ASSERT_EQ(buckets.size(), 62u);
    std::int64_t whole_days = 0;
    for (auto it = buckets.begin(); std::next(it) != buckets.end(); ++it) whole_days += it->second.foreground_seconds;
    EXPECT_EQ(whole_days, 61 * 86400);
    // The event falls on 2092-03-27 at 13:15:48, 33,348 seconds after that usage day began at 04:00.
    EXPECT_EQ(buckets.rbegin()->first, game_key("2092-03-27"));
    EXPECT_EQ(buckets.rbegin()->second.foreground_seconds, 33348);
}

}  // namespace
}  // namespace norvale::policy
