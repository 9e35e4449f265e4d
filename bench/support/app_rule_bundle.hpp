#pragma once
// The policy bundle the engine benchmarks run against: one child with `rules` app rules (each
// matched by its process name "example-<i>", limited to 300 minutes, in one of `groups` groups of
// 600 minutes) and a 600-minute screen-time day from 07:00 to 21:00.

#include <string>

#include <nlohmann/json.hpp>

namespace norvale::bench {

inline std::string appRuleBundleText(int rules, const std::string& subject, int groups) {
    using nlohmann::json;
    json list = json::array();
    for (int i = 0; i < rules; ++i) {
        const std::string name = "example-" + std::to_string(i);
        list.push_back({{"rule_id", "r-" + std::to_string(i)},
                        {"tracking_key", "app:" + name},
                        {"display_name", "Example " + std::to_string(i)},
                        {"matchers", json::array({{{"type", "process_name_equals"}, {"value", name}}})},
                        {"allowed_path_prefixes", json::array({"/opt/" + name})},
                        {"group_tracking_key", "group:g" + std::to_string(i % groups)},
                        {"group_display_name", "Group " + std::to_string(i % groups)},
                        {"group_daily_limit_minutes", 600},
                        {"daily_limit_minutes", 300}});
    }
    const json screen = {
        {"devices",
         json::array({{{"device_id", "dev-1"},
                       {"platform", "linux"},
                       {"display_name", "Laptop"},
                       {"weekday_rules", json::array({{{"days_of_week", {"mon", "tue", "wed", "thu", "fri", "sat", "sun"}},
                                                       {"total_limit_minutes", 600},
                                                       {"allowed_intervals",
                                                        json::array({{{"start", "07:00"}, {"end", "21:00"}}})}}})}}})}};
    const json bundle = {{"schema_version", 1},
                         {"type", "policy_bundle"},
                         {"device_id", "dev-1"},
                         {"policy_revision", 1},
                         {"child_policy_sets", json::array({{{"subject_platform_id", subject},
                                                             {"screen_time_policy", screen},
                                                             {"compiled_app_rules", list},
                                                             {"default_unknown_app_policy",
                                                              {{"default_action", "track_only"}}}}})}};
    return bundle.dump();
}

}  // namespace norvale::bench
