// The warning rule: each configured threshold announced once per child, target and usage date, at
// most one warning per call however many thresholds are crossed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/engine/warnings.hpp"
#include "doc/document.hpp"
#include "engine_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

constexpr const char* kToday = "2024-03-09";

std::unique_ptr<PolicyCore> engine_with_thresholds(std::vector<std::int32_t> thresholds) {
    auto created =
        PolicyCore::create(CoreConfigRequest{1, "core_config", "dev-1", "linux", "04:00", std::move(thresholds), {}});
    EXPECT_TRUE(created.has_value());
    return std::move(created->core);
}

// One call of the rule: the remaining seconds given, and the message of the warning expected (none
// when no warning) with the thresholds recorded afterwards.
struct Step {
    std::int32_t remaining;
    std::optional<std::string> warning;
    std::set<std::int32_t> recorded;
};

struct WarningCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class WarningRule : public testing::TestWithParam<WarningCase> {};

TEST_P(WarningRule, WarnsOncePerNewlyCrossedThresholds) {
    auto core = engine_with_thresholds({60, 300});
    const std::string key = build_state_key("1001", "app:game", kToday);
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(step.remaining);
        const auto actions = maybe_warning_actions(*core, "1001", "app:game", "Game", kToday, step.remaining);
        if (step.warning) {
            ASSERT_EQ(actions.size(), 1u);
            EXPECT_EQ(actions[0].message, step.warning);
            EXPECT_EQ(actions[0].remaining_seconds, step.remaining);
        } else {
            EXPECT_TRUE(actions.empty());
        }
        const auto& state = core->runtime().warning_state;
        if (step.recorded.empty()) {
            EXPECT_FALSE(state.contains(key));
        } else {
            ASSERT_TRUE(state.contains(key));
            EXPECT_EQ(state.at(key), step.recorded);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WarningRule,
    testing::Values(
        WarningCase{"one_threshold_at_a_time",
                    {{400, std::nullopt, {}},
                     {250, "250 seconds remaining.", {300}},
                     {200, std::nullopt, {300}},
                     {50, "50 seconds remaining.", {60, 300}},
                     {10, std::nullopt, {60, 300}}}},
        WarningCase{"both_crossed_at_once", {{30, "30 seconds remaining.", {60, 300}}}},
        WarningCase{"exactly_at_a_threshold", {{300, "300 seconds remaining.", {300}}}},
        WarningCase{"used_up_records_nothing", {{0, std::nullopt, {}}, {-5, std::nullopt, {}}}},
        // Time left going up again (more time) does not forget an announced threshold; only the
        // release pass does.
        WarningCase{"rising_time_keeps_the_record", {{200, "200 seconds remaining.", {300}}, {900, std::nullopt, {300}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WarningRuleAction, IsAWarningNotificationOrAWebWarning) {
    auto core = engine_with_thresholds({300});
    auto app = maybe_warning_actions(*core, "1001", "app:game", "Game", kToday, 250);
    ASSERT_EQ(app.size(), 1u);
    EXPECT_EQ(doc::write_json(app[0]),
              R"({"action_id":"act-1","action_type":"emit_notification","subject_platform_id":"1001",)"
              R"("tracking_key":"app:game","display_name":"Game","reason_code":"warning_threshold_reached",)"
              R"("notification_kind":"warning","remaining_seconds":250,"message":"250 seconds remaining."})");

    auto site = maybe_warning_actions(*core, "1001", "web:category:games", "Games", kToday, 250);
    ASSERT_EQ(site.size(), 1u);
    EXPECT_EQ(site[0].action_id, "act-2");
    EXPECT_EQ(site[0].action_type, "web_warn");
    EXPECT_EQ(site[0].notification_kind, "warning");
    EXPECT_EQ(site[0].reason_code, "warning_threshold_reached");
}

TEST(WarningRuleAction, CountsEachChildTargetAndDayApart) {
    auto core = engine_with_thresholds({300});
    EXPECT_EQ(maybe_warning_actions(*core, "1001", "app:game", "Game", kToday, 250).size(), 1u);
    EXPECT_EQ(maybe_warning_actions(*core, "1002", "app:game", "Game", kToday, 250).size(), 1u);
    EXPECT_EQ(maybe_warning_actions(*core, "1001", "app:chat", "Chat", kToday, 250).size(), 1u);
    EXPECT_EQ(maybe_warning_actions(*core, "1001", "app:game", "Game", "2024-03-10", 250).size(), 1u);
    // The key is trimmed like every state key.
    EXPECT_TRUE(maybe_warning_actions(*core, "1001", " app:game ", "Game", kToday, 250).empty());
}

TEST(WarningRuleAction, NoThresholdsNoWarnings) {
    auto core = engine_with_thresholds({});
    EXPECT_TRUE(maybe_warning_actions(*core, "1001", "app:game", "Game", kToday, 1).empty());
    EXPECT_TRUE(core->runtime().warning_state.empty());
}

}  // namespace
}  // namespace norvale::policy
