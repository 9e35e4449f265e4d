// The release passes: a block or an announced threshold is forgotten once its limit has time left
// again, and only for keys of the usage date of the instant.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/engine/replenishment.hpp"
#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr const char* kToday = "2024-03-09";
constexpr const char* kYesterday = "2024-03-08";

// A child with an app limit of an hour, a group limit of two hours usable from 09:00 to 12:00 and a
// screen-time limit of half an hour. Usage days begin at 04:00 UTC.
class Replenishment : public testing::Test {
public:
    void install(std::vector<DailyOverride> overrides = {}) {
        PolicyStateParts parts;
        parts.policies["1001"] = {};
        parts.time_limit_policies["1001"] = {
            limit("app", "app:game", "Game", 3600),
            limit("group", "group:kids", "Kids", 7200, {{hms(9, 0), hms(12, 0)}}),
            limit("device", "screen:device", "This computer", 1800),
        };
        parts.daily_overrides["1001"] = std::move(overrides);
        core->put_policy_in_force(finalize_policy_state(std::move(parts)));
    }
    static std::string key(const char* tracking_key, const char* date = kToday) {
        return build_state_key("1001", tracking_key, date);
    }
    void use(const char* tracking_key, std::int32_t billable) {
        core->runtime().billable_seconds[key(tracking_key)] = billable;
    }

    std::unique_ptr<PolicyCore> core = make_engine();
};

// One key in the blocked state, what is done to the engine, and whether the pass releases it.
struct BlockCase {
    const char* name;
    std::string blocked_key;
    std::function<void(Replenishment&, PolicyCore&)> arrange;  // after the plain policy is installed
    const char* now;
    bool released;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockRelease : public Replenishment, public testing::WithParamInterface<BlockCase> {};

TEST_P(BlockRelease, ReleasesOnlyWhatHasTimeLeftToday) {
    const BlockCase& c = GetParam();
    install();
    c.arrange(*this, *core);
    core->runtime().blocked_state.insert(c.blocked_key);
    core->runtime().blocked_state.insert(key("screen:device"));  // used up and staying so
    use("screen:device", 1800);

    EXPECT_EQ(release_replenished_blocked_state(*core, at(c.now), 0), c.released);
    EXPECT_EQ(core->runtime().blocked_state.contains(c.blocked_key), !c.released);
    EXPECT_TRUE(core->runtime().blocked_state.contains(key("screen:device")));
}

std::vector<DailyOverride> add_minutes(const char* tracking_key, std::int32_t minutes) {
    return {override_of(tracking_key, "add_minutes", kToday, minutes)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRelease,
    testing::Values(
        BlockCase{"used_up_stays", Replenishment::key("app:game"),
                  [](Replenishment& t, PolicyCore&) { t.use("app:game", 3600); }, "2024-03-09T11:00:00Z", false},
        BlockCase{"more_time_granted", Replenishment::key("app:game"),
                  [](Replenishment& t, PolicyCore&) {
                      t.use("app:game", 3600);
                      t.install(add_minutes("App:Game", 30));
                  },
                  "2024-03-09T11:00:00Z", true},
        BlockCase{"grant_less_than_running_use", Replenishment::key("app:game"),
                  [](Replenishment& t, PolicyCore& core) {
                      t.use("app:game", 3600);
                      t.install(add_minutes("app:game", 5));
                      // Six minutes of play since the last write eat the five granted.
                      const Instant started = at("2024-03-09T10:54:00Z");
                      ASSERT_TRUE(core.add_active_process(active_process(7, "1001", "app:game", started), started));
                  },
                  "2024-03-09T11:00:00Z", false},
        BlockCase{"used_elsewhere", Replenishment::key("app:game"),
                  [](Replenishment& t, PolicyCore& core) {
                      t.install(add_minutes("app:game", 30));
                      core.runtime().remote_usage_seconds[Replenishment::key("app:game")] = 5400;
                  },
                  "2024-03-09T11:00:00Z", false},
        BlockCase{"quota_left_inside_window", Replenishment::key("group:kids"), [](Replenishment&, PolicyCore&) {},
                  "2024-03-09T11:00:00Z", true},
        BlockCase{"quota_left_after_window", Replenishment::key("group:kids"), [](Replenishment&, PolicyCore&) {},
                  "2024-03-09T12:30:00Z", false},
        BlockCase{"window_stretched_by_grant", Replenishment::key("group:kids"),
                  [](Replenishment& t, PolicyCore&) { t.install(add_minutes("group:kids", 60)); },
                  "2024-03-09T12:30:00Z", true},
        BlockCase{"no_such_limit", Replenishment::key("app:other"), [](Replenishment&, PolicyCore&) {},
                  "2024-03-09T11:00:00Z", false},
        BlockCase{"another_child", build_state_key("1002", "app:game", kToday), [](Replenishment&, PolicyCore&) {},
                  "2024-03-09T11:00:00Z", false},
        // Yesterday's block is neither released nor consulted, even with a whole fresh quota.
        BlockCase{"yesterday", Replenishment::key("app:game", kYesterday), [](Replenishment&, PolicyCore&) {},
                  "2024-03-09T11:00:00Z", false},
        // 03:30 UTC still belongs to yesterday's usage day.
        BlockCase{"before_the_day_reset", Replenishment::key("app:game", kYesterday),
                  [](Replenishment&, PolicyCore&) {}, "2024-03-09T03:30:00Z", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Replenishment, BlockedPassWithNothingBlockedChangesNothing) {
    install();
    EXPECT_FALSE(release_replenished_blocked_state(*core, at("2024-03-09T11:00:00Z"), 0));
}

TEST_F(Replenishment, BlockedPassUsesTheLocalOffsetForTheUsageDate) {
    install();
    core->runtime().blocked_state.insert(key("app:game", "2024-03-10"));
    // 23:00 UTC at +06:00 is 05:00 on the 10th: the key is today's and has its hour left.
    EXPECT_TRUE(release_replenished_blocked_state(*core, at("2024-03-09T23:00:00Z"), 360));
}

// ---------------------------------------------------------------------------------------------

// Thresholds recorded for a key before the pass, the time the limit has left, and what stays.
struct WarningCase {
    const char* name;
    std::set<std::int32_t> recorded;
    std::int32_t billable;  // of the hour of app:game
    std::set<std::int32_t> kept;
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class WarningRelease : public Replenishment, public testing::WithParamInterface<WarningCase> {};

TEST_P(WarningRelease, ForgetsThresholdsBelowTheTimeLeft) {
    const WarningCase& c = GetParam();
    install();
    use("app:game", c.billable);
    core->runtime().warning_state[key("app:game")] = c.recorded;
    core->runtime().warning_state[key("app:game", kYesterday)] = {60};

    EXPECT_EQ(release_replenished_warning_state(*core, at("2024-03-09T11:00:00Z"), 0), c.kept != c.recorded);
    const auto& state = core->runtime().warning_state;
    if (c.kept.empty()) {
        EXPECT_FALSE(state.contains(key("app:game")));
    } else {
        ASSERT_TRUE(state.contains(key("app:game")));
        EXPECT_EQ(state.at(key("app:game")), c.kept);
    }
    EXPECT_EQ(state.at(key("app:game", kYesterday)), (std::set<std::int32_t>{60}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WarningRelease,
    testing::Values(WarningCase{"still_crossed", {60, 300}, 3550, {60, 300}},
                    // 600 left: 60 and 300 may warn again, 600 is still crossed.
                    WarningCase{"partly_replenished", {60, 300, 600}, 3000, {600}},
                    WarningCase{"a_threshold_equal_to_the_time_left_stays", {300}, 3300, {300}},
                    WarningCase{"wholly_replenished", {60, 300}, 0, {}},
                    WarningCase{"used_up", {60, 300}, 3700, {60, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Replenishment, WarningPassKeepsKeysWithoutALimit) {
    install();
    core->runtime().warning_state[key("app:other")] = {60};
    EXPECT_FALSE(release_replenished_warning_state(*core, at("2024-03-09T11:00:00Z"), 0));
    EXPECT_EQ(core->runtime().warning_state.at(key("app:other")), (std::set<std::int32_t>{60}));
}

}  // namespace
}  // namespace norvale::policy
