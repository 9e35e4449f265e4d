// Putting a new policy in force: whether it counts as a change, that the runtime state is carried
// over whole, and that billable totals follow the new limits' accounting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snapshot_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

PolicyState versioned(std::int64_t revision, std::string hash) {
    PolicyStateParts parts;
    parts.policy_revision = revision;
    parts.policy_hash = std::move(hash);
    return finalize_policy_state(std::move(parts));
}

TEST(PolicyReplacement, APolicyChangesWhenItsRevisionOrHashDoes) {
    struct Step {
        std::int64_t revision;
        const char* hash;
        bool changed;
    };
    // From the empty policy of a new engine (revision 0, no hash).
    const std::vector<Step> steps{{0, "", false}, {5, "h1", true}, {5, "h1", false}, {6, "h1", true},
                                  {6, "h2", true}, {3, "h2", true}};  // a lower revision is installed too
    auto core = engine_at();
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.revision) + " " + step.hash);
        const PolicyReplaceResult result = core->apply_policy_state(versioned(step.revision, step.hash), std::nullopt);
        EXPECT_EQ(result, (PolicyReplaceResult{1, "policy_replace_result", true, step.revision, step.hash,
                                               step.changed, false, false}));
        EXPECT_EQ(core->policy().policy_revision, step.revision);
        EXPECT_EQ(core->policy().policy_hash, step.hash);
    }
}

TEST(PolicyReplacement, CarriesTheWholeRuntimeStateOver) {
    auto core = engine_at();
    make_busy(*core);
    ASSERT_TRUE(core->source_sequence_numbers().admit("monitor", 41));
    const RuntimeState before = core->runtime();

    // The same limits under a new revision, with no decisions: nothing of the runtime moves.
    PolicyState next = busy_policy();
    next.policy_revision = 13;
    const PolicyReplaceResult result = core->apply_policy_state(std::move(next), std::nullopt);

    EXPECT_TRUE(result.policy_changed);
    EXPECT_FALSE(result.state_changed);
    EXPECT_EQ(core->runtime(), before);
    EXPECT_EQ(core->source_sequence_numbers().latest("monitor"), 41);
    EXPECT_EQ(core->policy().policy_revision, 13);
}

TEST(PolicyReplacement, BillableTotalsFollowTheNewAccountingOfTheirLimit) {
    auto core = engine_at();
    core->put_policy_in_force(versioned(1, "h1"));
    RuntimeState& runtime = core->runtime();
    const std::string game = build_state_key("1001", "app:game", "2024-03-09");
    const std::string unlimited = build_state_key("1001", "app:editor", "2024-03-09");
    runtime.usage_buckets[game] = fg(600) + bg(300) + idle(60) + locked(900);
    runtime.billable_seconds[game] = 600;
    runtime.usage_buckets[unlimited] = fg(100) + bg(50);
    runtime.billable_seconds[unlimited] = 77;
    runtime.usage_buckets["no-separators"] = fg(40);
    runtime.billable_seconds["no-separators"] = 5;

    const auto install = [&](UsageAccounting counted) {
        PolicyStateParts parts;
        parts.policy_revision = 2;
        parts.time_limit_policies["1001"] = {with_accounting(limit("app", "app:game", "Games"), counted)};
        return core->apply_policy_state(finalize_policy_state(std::move(parts)), std::nullopt);
    };

    EXPECT_FALSE(install(accounting(true, true, false)).state_changed);
    EXPECT_EQ(runtime.billable_seconds.at(game), 900);
    install(accounting(false, true, true));
    EXPECT_EQ(runtime.billable_seconds.at(game), 360);
    // Buckets the policy does not limit, or whose key does not split, keep their totals.
    EXPECT_EQ(runtime.billable_seconds.at(unlimited), 77);
    EXPECT_EQ(runtime.billable_seconds.at("no-separators"), 5);

    // A bucket that had no total yet gets one.
    runtime.billable_seconds.erase(game);
    install(accounting(true, false, false));
    EXPECT_EQ(runtime.billable_seconds.at(game), 600);
}

}  // namespace
}  // namespace norvale::policy
