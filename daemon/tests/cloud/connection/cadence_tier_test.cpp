#include "cloud/connection/cadence_tier.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace cadence_tier_cases {

using Seconds = std::map<std::string, std::int64_t>;

TEST(CadenceTierParse, HeaderValuesGiveTheirTierOrNone) {
    struct Case {
        std::string header;
        std::optional<CadenceTier> tier;
    };
    const auto named = [](std::string token, Seconds seconds = {}) {
        return std::optional<CadenceTier>(CadenceTier{.token = std::move(token), .seconds = std::move(seconds)});
    };
    const std::optional<CadenceTier> none;
    const std::vector<Case> cases = {
        {"tier=2.1, check=300, idle=1800, usage=900", named("2.1", {{"check", 300}, {"idle", 1800}, {"usage", 900}})},
        {"tier=1.2,check=600,usage=900", named("1.2", {{"check", 600}, {"usage", 900}})},
        // The built-in tier takes no overrides.
        {"tier=0, check=600", CadenceTier::builtIn()},
        {"tier=0", CadenceTier::builtIn()},
        // No tier entry, or an invalid token, is no tier at all.
        {"check=600", none},
        {"", none},
        {",,,", none},
        {"tier=1", none},
        {"tier=1.2.3", none},
        {"tier=.5", none},
        {"tier=5.", none},
        {"tier=1.x", none},
        {"tier=00", none},
        {"tier=", none},
        {"tier=-1.0", none},
        {"Tier=2.0", none},
        {"tier=1.0, tier=abc", none},
        {"tier=abc, tier=1.0", named("1.0")},
        {"tier=0.0", named("0.0")},
        {"tier = \t 2.0  , check = 600 ", named("2.0", {{"check", 600}})},
        {"tier=\u00A02.0\u3000", named("2.0")},
        // Bad entries are skipped one by one.
        {"tier=1.0, check=0", named("1.0")},
        {"tier=1.0, check=86401", named("1.0")},
        {"tier=1.0, check=+60", named("1.0")},
        {"tier=1.0, check=6 0", named("1.0")},
        {"tier=1.0, check=99999999999999999999999", named("1.0")},
        {"tier=1.0, check=-5", named("1.0")},
        {"tier=1.0, check=86400", named("1.0", {{"check", 86400}})},
        {"tier=1.0, check=0060", named("1.0", {{"check", 60}})},
        {"tier=1.0, check=600, check=abc", named("1.0", {{"check", 600}})},
        {"tier=1.0, check=600, check=900", named("1.0", {{"check", 900}})},
        {"tier=1.0, check", named("1.0")},
        {"tier=1.0, =600", named("1.0")},
        {"tier=1.0, check==600", named("1.0")},
        {"tier=1.0, Check=600", named("1.0", {{"Check", 600}})},
        {"tier=1.0, future=42", named("1.0", {{"future", 42}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CadenceTier::parse(c.header), c.tier) << c.header;
    }
}

TEST(CadenceTierApplied, OverridesOnlyLengthenTheBaseIntervals) {
    const CadenceIntervals builtIn{.check = 60, .idle = 600, .usage = 300, .observe = 300, .accounts = 3600};
    struct Case {
        std::string header;
        CadenceIntervals expected;
    };
    const std::vector<Case> cases = {
        {"tier=1.2, check=600, usage=900", {600, 600, 900, 300, 3600}},
        {"tier=2.0, check=30", builtIn},
        {"tier=0, check=600", builtIn},
        {"tier=3.1, check=61, idle=86400, usage=301, observe=301, accounts=3601, Check=9000", {61, 86400, 301, 301, 3601}},
    };
    for (const Case& c : cases) {
        const auto tier = CadenceTier::parse(c.header);
        ASSERT_TRUE(tier) << c.header;
        EXPECT_EQ(tier->applied(builtIn), c.expected) << c.header;
    }
    EXPECT_EQ(CadenceTier::builtIn().applied(builtIn), builtIn);
}

TEST(CadenceIntervalsFromOptions, TheSettingsGiveTheBuiltInIntervalsWithinTheirFloors) {
    RemoteSyncOptions options;
    EXPECT_EQ(CadenceIntervals::fromOptions(options), (CadenceIntervals{60, 600, 300, 300, 3600}));
    options.commandPollIntervalSeconds = 0;
    options.idleHeartbeatIntervalSeconds = -1;
    options.usageUploadIntervalSeconds = 1;
    options.observationUploadIntervalSeconds = 7;
    options.localAccountScanIntervalSeconds = 59;
    EXPECT_EQ(CadenceIntervals::fromOptions(options), (CadenceIntervals{1, 1, 1, 7, 60}));
}

}  // namespace cadence_tier_cases
}  // namespace norvale::daemon
