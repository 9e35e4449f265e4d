// One family's policy written in both dialects compiles to the same PolicyState. The shared records
// (screen time, time limits, path classes, unknown apps, daily overrides) are the same JSON in both;
// the rules are each dialect's own form of the same rule: a compiled rule names its group by
// "group:<id>", takes its app from the display name and its app key from its first process-name
// matcher, where a legacy rule has "group_id", "app" and (without matchers) a matcher made from "app".
#include <gtest/gtest.h>

#include <string>

#include "compile_test_support.hpp"

namespace norvale::policy {
namespace {

using testing_support::compiled_state;

const std::string kScreenTime = R"({
  "device_daily_limit_minutes": 7,
  "global_daily_limit_minutes": 240,
  "usage_accounting": {"billable_components": ["foreground", "background"]},
  "devices": [
    {"device_id": "DEV-7C41E2B9", "display_name": " Mia's laptop ", "weekday_rules": [
      {"days_of_week": ["mon", "tue", "wed", "thu", "fri"], "total_limit_minutes": 120,
       "allowed_intervals": [{"start": "15:30", "end": "20:30"}, {"start": "07:00", "end": "08:00"}]},
      {"days_of_week": ["Saturday", "SUN"], "total_limit_minutes": 240}]},
    {"device_id": "ipad-91aa03", "platform": "ipados", "weekday_rules": []}
  ]
})";

const std::string kTimeLimits = R"([
  {"policy_id": "tl-1", "target": {"kind": " Group ", "tracking_key": "group:games", "display_name": "Games"},
   "weekday_rules": [{"days_of_week": ["mon", "tue", "wed", "thu", "fri", "sat", "sun"], "total_limit_minutes": 75}]},
  {"target": {"kind": "web", "tracking_key": "web:category:video_streaming"},
   "weekday_rules": [{"days_of_week": ["mon", "tue", "wed", "thu", "fri"], "total_limit_minutes": 45},
                     {"days_of_week": ["sat", "sun"], "total_limit_minutes": 90,
                      "allowed_intervals": [{"start": "09:00", "end": "24:00"}]}],
   "usage_accounting": {"billable_components": ["foreground", "idle"], "idle_pause_after_seconds": 300}}
])";

const std::string kTables = R"(
  "path_class_policies": [{"path_class": " Downloads ", "default_action": "BLOCK", "notify_parent": true},
                          {"path_class": "user_writable", "default_action": "allow_notify"}],
  "default_unknown_app_policy": {"default_action": "track_only", "notify_parent": true},
  "default_unknown_web_policy": {"default_action": "allow"},
  "daily_overrides": [
    {"tracking_key": " app:minecraft ", "override_type": "add_minutes", "value_minutes": 30,
     "applies_to_date": "2024-09-14", "transaction_id": "o-1"},
    {"tracking_key": "group:games", "override_type": "block", "value_timestamp": "2024-09-14T17:00:00+02:00",
     "applies_to_date": "2024-09-14", "transaction_id": "o-2"}]
)";

// Fields that both rule forms write alike.
const std::string kMinecraftCommon = R"(
  "display_name": "Minecraft",
  "matchers": [{"type": "process_name_equals", "value": "Minecraft"},
               {"type": "path_prefix", "value": "%HOME%/Games/Minecraft/"},
               {"type": "bundle_id_equals", "value": "com.Mojang.Launcher"}],
  "match_mode": " provisional ",
  "allowed_path_classes": ["Applications", " "],
  "blocked_path_classes": ["downloads"],
  "blocked_path_prefixes": ["/tmp/", "  "],
  "group_display_name": "Games",
  "group_daily_limit_minutes": 90,
  "daily_limit_minutes": 60,
  "allowed_local_time_ranges": [{"start": "16:00", "end": "19:00"}, {"start": "20:00", "end": "24:00:00"}],
  "temporary_unlock_until": "2024-09-14T20:00:00+02:00",
  "usage_accounting": {"billable_components": ["foreground"], "idle_pause_after_seconds": 120},
  "policy_mode": "Track_Only"
)";

std::string compiled_bundle() {
    return R"({"schema_version": 1, "type": "policy_bundle", "device_id": "dev-7c41e2b9", "policy_revision": 42,
      "policy_hash": "sha256:abc", "child_policy_sets": [{
        "subject_platform_id": "1001",
        "screen_time_policy": )" +
           kScreenTime + R"(,
        "compiled_app_rules": [
          {"rule_id": "r-1", "tracking_key": "app:minecraft", "group_tracking_key": "group:games", )" +
           kMinecraftCommon + R"(},
          {"scope": "device", "target_device_id": "dev-7c41e2b9", "tracking_key": "app:terminal",
           "display_name": "gnome-terminal-server",
           "matchers": [{"type": "process_name_equals", "value": "gnome-terminal-server"}], "blocked_now": true},
          {"scope": "device", "target_device_id": "dev-elsewhere", "tracking_key": "app:steam", "display_name": "steam",
           "matchers": [{"type": "process_name_equals", "value": "steam"}], "daily_limit_minutes": 30}
        ],
        "compiled_time_limit_policies": )" +
           kTimeLimits + "," + kTables + "}]}";
}

std::string legacy_bundle() {
    return R"({"schema_version": 1, "type": "policy_bundle", "device_id": "dev-7c41e2b9", "policy_revision": 42,
      "policy_hash": "sha256:abc", "child_bindings": [{"user_sid": "1001"}], "child_policies": [{
        "user_sid": "1001",
        "screen_time": )" +
           kScreenTime + R"(,
        "policies": [
          {"app": " Minecraft ", "app_key": "app:minecraft", "group_id": " games ", )" +
           kMinecraftCommon + R"(},
          {"scope": "device", "target_device_id": "dev-7c41e2b9", "app": "gnome-terminal-server",
           "app_key": "app:terminal", "display_name": "gnome-terminal-server", "blocked_now": true},
          {"scope": "device", "target_device_id": "dev-elsewhere", "app": "steam", "app_key": "app:steam",
           "daily_limit_minutes": 30}
        ],
        "compiled_time_limit_policies": )" +
           kTimeLimits + "," + kTables + "}]}";
}

TEST(DialectEquivalence, OnePolicyInBothDialectsCompilesToOneState) {
    const PolicyState from_compiled = compiled_state(compiled_bundle());
    const PolicyState from_legacy = compiled_state(legacy_bundle());

    // Not two empty states: the policy is all there.
    ASSERT_EQ(from_compiled.policies.at("1001").size(), 2u);
    EXPECT_EQ(from_compiled.time_limit_policies_by_tracking_key.at("1001").size(), 6u);
    EXPECT_EQ(from_compiled.screen_time_limits.at("1001").size(), 2u);

    EXPECT_EQ(from_compiled.policies, from_legacy.policies);
    EXPECT_EQ(from_compiled.time_limit_policies_by_tracking_key, from_legacy.time_limit_policies_by_tracking_key);
    EXPECT_EQ(from_compiled.screen_time_limits, from_legacy.screen_time_limits);
    EXPECT_EQ(from_compiled, from_legacy);  // the whole state, indexes included
}

}  // namespace
}  // namespace norvale::policy
