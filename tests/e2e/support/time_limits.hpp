#pragma once
// End-to-end support: a limited game's policy rule, and the engine's saved state that a daemon
// restores at its start holding time a child has already used today, so that a test reaches a
// limit within seconds.

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvale::e2e {

// The usage date ("YYYY-MM-DD") of the machine's local calendar `daysAhead` days from now, as the
// daemon counts it with its default day reset at local midnight.
inline std::string localDate(int daysAhead) {
    const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(daysAhead) * 24 * 3600;
    std::tm local{};
    ::localtime_r(&at, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The app rule of "kidgame": allowed from `games`, `limitMinutes` a day (the engine takes limits in
// steps of five minutes), counted in the foreground and the background alike, so that it runs out
// however the daemon judges which program is in front.
inline nlohmann::json limitedGameRule(const std::filesystem::path& games, int limitMinutes) {
    using Json = nlohmann::json;
    return {{"rule_id", "e2e-kidgame"},
            {"tracking_key", "app:kidgame"},
            {"display_name", "kidgame"},
            {"matchers", Json::array({{{"type", "process_name_equals"}, {"value", "kidgame"}}})},
            {"allowed_path_prefixes", Json::array({games.string()})},
            {"daily_limit_minutes", limitMinutes},
            {"usage_accounting", {{"billable_components", Json::array({"foreground", "background"})}}}};
}

// Time of one target used earlier, counted as `component` ("foreground_seconds" or
// "background_seconds").
struct UsedTime {
    std::string trackingKey;
    std::string component;
    int seconds = 0;
};

// The engine's saved state with `used` by `uid`, today and tomorrow (a run across midnight finds
// its usage too).
inline std::string engineSnapshotWithUsedTime(uid_t uid, const std::vector<UsedTime>& used) {
    using Json = nlohmann::json;
    Json buckets = Json::array();
    for (const UsedTime& time : used) {
        for (const int daysAhead : {0, 1}) {
            Json usage = {{"foreground_seconds", 0}, {"background_seconds", 0}, {"idle_seconds", 0}, {"locked_seconds", 0}};
            usage[time.component] = time.seconds;
            buckets.push_back({{"subject_platform_id", std::to_string(uid)},
                               {"tracking_key", time.trackingKey},
                               {"usage_date", localDate(daysAhead)},
                               {"usage", usage}});
        }
    }
    return Json{{"schema_version", 1},         {"type", "core_snapshot"},       {"policy_revision", 1},
                {"active_processes", Json::array()}, {"active_app_sessions", Json::array()},
                {"active_group_sessions", Json::array()}, {"active_screen_sessions", Json::array()},
                {"user_activity", Json::array()},   {"usage_buckets", buckets},
                {"warning_state", Json::array()},   {"blocked_state", Json::array()}}
        .dump(2);
}

}  // namespace norvale::e2e
