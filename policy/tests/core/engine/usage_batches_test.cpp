// Turning a span into per-day batches of foreground, background, idle or locked seconds, and moving
// the accounting cursor.
#include "core/engine/usage_batches.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr std::int64_t kReset = 4 * 3600;  // 04:00

struct BatchCase {
    const char* name;
    const char* from;
    const char* to;
    std::int32_t offset_minutes;
    bool foreground;
    std::optional<const char*> idle_started;
    UsageAccounting accounting;
    std::vector<UsageBatch> batches;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class BuildUsageBatches : public testing::TestWithParam<BatchCase> {};

TEST_P(BuildUsageBatches, SplitsBySegmentAndUsageDay) {
    const BatchCase& c = GetParam();
    const std::optional<Instant> idle_started =
        c.idle_started ? std::optional<Instant>(at(*c.idle_started)) : std::nullopt;
    EXPECT_EQ(
        build_usage_batches(kReset, at(c.from), at(c.to), c.offset_minutes, c.foreground, idle_started, c.accounting),
        c.batches);
}

const UsageAccounting kDefault = accounting(true, false, false);
const UsageAccounting kIdlePause = accounting(true, false, false, 120);

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildUsageBatches,
    testing::Values(
        BatchCase{"empty_span", "2024-03-09T10:00:00Z", "2024-03-09T10:00:00Z", 0, true, std::nullopt, kDefault, {}},
        BatchCase{"reversed_span", "2024-03-09T10:00:00Z", "2024-03-09T09:00:00Z", 0, true, std::nullopt, kDefault, {}},
        BatchCase{"foreground",
                  "2024-03-09T10:00:00Z",
                  "2024-03-09T10:01:00Z",
                  0,
                  true,
                  std::nullopt,
                  kDefault,
                  {{"2024-03-09", fg(60)}}},
        BatchCase{"background",
                  "2024-03-09T10:00:00Z",
                  "2024-03-09T10:01:00Z",
                  0,
                  false,
                  std::nullopt,
                  kDefault,
                  {{"2024-03-09", bg(60)}}},
        // Foreground use of a target billed for background only is recorded where it counts.
        BatchCase{"background_billing_only",
                  "2024-03-09T10:00:00Z",
                  "2024-03-09T10:01:00Z",
                  0,
                  true,
                  std::nullopt,
                  accounting(false, true, false),
                  {{"2024-03-09", bg(60)}}},
        BatchCase{"background_and_idle_billing",
                  "2024-03-09T10:00:00Z",
                  "2024-03-09T10:01:00Z",
                  0,
                  true,
                  std::nullopt,
                  accounting(false, true, true),
                  {{"2024-03-09", fg(60)}}},
        BatchCase{"nothing_billable",
                  "2024-03-09T10:00:00Z",
                  "2024-03-09T10:01:00Z",
                  0,
                  true,
                  std::nullopt,
                  accounting(false, false, false),
                  {{"2024-03-09", fg(60)}}},
        BatchCase{"across_the_day_reset",
                  "2024-03-09T03:58:00Z",
                  "2024-03-09T04:02:30Z",
                  0,
                  true,
                  std::nullopt,
                  kDefault,
                  {{"2024-03-08", fg(120)}, {"2024-03-09", fg(150)}}},
        BatchCase{"reset_on_the_local_clock",
                  "2024-03-09T02:58:00Z",
                  "2024-03-09T03:01:00Z",
                  60,
                  true,
                  std::nullopt,
                  kDefault,
                  {{"2024-03-08", fg(120)}, {"2024-03-09", fg(60)}}},
        BatchCase{"idle_point_inside",
                  "2024-03-09T10:01:00Z",
                  "2024-03-09T10:03:00Z",
                  0,
                  true,
                  "2024-03-09T10:00:00Z",
                  kIdlePause,
                  {{"2024-03-09", fg(60)}, {"2024-03-09", idle(60)}}},
        BatchCase{"idle_point_at_start",
                  "2024-03-09T10:02:00Z",
                  "2024-03-09T10:03:00Z",
                  0,
                  true,
                  "2024-03-09T10:00:00Z",
                  kIdlePause,
                  {{"2024-03-09", idle(60)}}},
        BatchCase{"idle_point_at_end",
                  "2024-03-09T10:01:00Z",
                  "2024-03-09T10:02:00Z",
                  0,
                  false,
                  "2024-03-09T10:00:00Z",
                  kIdlePause,
                  {{"2024-03-09", bg(60)}}},
        BatchCase{"idle_without_pause_setting",
                  "2024-03-09T10:01:00Z",
                  "2024-03-09T10:03:00Z",
                  0,
                  true,
                  "2024-03-09T10:00:00Z",
                  kDefault,
                  {{"2024-03-09", fg(120)}}},
        BatchCase{"idle_across_the_reset",
                  "2024-03-09T03:59:00Z",
                  "2024-03-09T04:05:00Z",
                  0,
                  true,
                  "2024-03-09T03:58:00Z",
                  kIdlePause,
                  {{"2024-03-08", fg(60)}, {"2024-03-09", idle(300)}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildLockedUsageBatches, CountsEverySecondAsLocked) {
    EXPECT_EQ(build_locked_usage_batches(kReset, at("2024-03-09T03:30:00Z"), at("2024-03-09T05:00:00Z"), 0),
              (std::vector<UsageBatch>{{"2024-03-08", locked(1800)}, {"2024-03-09", locked(3600)}}));
    EXPECT_TRUE(build_locked_usage_batches(kReset, at("2024-03-09T05:00:00Z"), at("2024-03-09T05:00:00Z"), 0).empty());
}

TEST(AdvanceAccountedUtc, MovesByTheSecondsButNotPastTheCap) {
    const Instant from = at("2024-03-09T10:00:00.5Z");
    const Instant cap = at("2024-03-09T10:05:00Z");
    EXPECT_EQ(advance_accounted_utc(from, cap, 60), at("2024-03-09T10:01:00.5Z"));
    EXPECT_EQ(advance_accounted_utc(from, cap, 300), cap);
    EXPECT_EQ(advance_accounted_utc(from, cap, -5), from);
    EXPECT_EQ(advance_accounted_utc(from, cap, std::numeric_limits<std::int64_t>::max()), cap);
}

}  // namespace
}  // namespace norvale::policy
