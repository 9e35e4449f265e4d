// Rule fields held only when they differ from their default read back exactly what was assigned.
#include "model/rare_value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/policy_rule.hpp"

namespace norvale::policy {
namespace rare_value_cases {

TEST(RareValue, ReadsBackWhatWasAssignedWhetherOrNotItIsTheDefault) {
    PolicyRule rule;
    EXPECT_EQ(rule.scope, "global");
    EXPECT_EQ(rule.policy_mode, "track_enforce");
    EXPECT_FALSE(rule.target_device_id);
    EXPECT_EQ(rule.temporary_unlock_until, std::nullopt);

    rule.scope = "device";
    rule.policy_mode = "";  // blank is a value of its own, not the default
    rule.target_device_id = std::optional<std::string>("dev-1");
    rule.temporary_unlock_until = Instant{1'700'000'000, 5};
    const PolicyRule copy = rule;
    rule.scope = "global";  // back to the default: the copy keeps its own value
    EXPECT_EQ(copy.scope, "device");
    EXPECT_EQ(copy.policy_mode, "");
    ASSERT_TRUE(copy.target_device_id);
    EXPECT_EQ(*copy.target_device_id, "dev-1");
    EXPECT_EQ(copy.temporary_unlock_until, (Instant{1'700'000'000, 5}));
    EXPECT_EQ(rule.scope, "global");
    EXPECT_NE(rule, copy);

    // A default assigned explicitly equals one never assigned.
    PolicyRule explicit_defaults;
    explicit_defaults.scope = std::string("global");
    explicit_defaults.policy_mode = "track_enforce";
    explicit_defaults.target_device_id = std::nullopt;
    EXPECT_EQ(explicit_defaults, PolicyRule{});
}

}  // namespace rare_value_cases
}  // namespace norvale::policy
