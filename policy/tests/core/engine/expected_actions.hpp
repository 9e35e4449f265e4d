#pragma once
// The actions a test expects of a processing result, written without their action ids, and the
// actions of a result with the ids left out, to compare the two.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvale::policy::testing_c_engine {

using nlohmann::json;

struct Target {
    std::string key;
    std::string name;
    std::string subject = "1001";
};

inline json action(const char* type, const Target& t, const std::string& reason) {
    return {{"action_type", type},
            {"subject_platform_id", t.subject},
            {"tracking_key", t.key},
            {"display_name", t.name},
            {"reason_code", reason}};
}

inline json notice(const Target& t, const std::string& reason, const std::string& kind,
                   std::optional<std::string> message = std::nullopt) {
    json a = action("emit_notification", t, reason);
    a["notification_kind"] = kind;
    if (message) a["message"] = *message;
    return a;
}

inline json termination(const Target& t, const std::string& reason, std::vector<std::int32_t> pids,
                        const std::string& message) {
    json a = action(t.key.starts_with("web:") ? "web_soft_block" : "terminate_processes", t, reason);
    a["process_ids"] = pids;
    a["message"] = message;
    return a;
}

inline json permission(const Target& t, const std::string& reason, const std::string& path) {
    json a = action("record_path_permission_candidate", t, reason);
    a["normalized_path"] = path;
    return a;
}

inline json candidate(const Target& t, const std::string& reason, std::optional<std::string> message,
                      std::optional<std::string> path) {
    json a = action("record_candidate", t, reason);
    if (message) a["message"] = *message;
    if (path) a["normalized_path"] = *path;
    return a;
}

// The result's actions without their "action_id".
inline json actions_of(const json& result) {
    json actions = json::array();
    for (json a : result.at("actions")) {
        a.erase("action_id");
        actions.push_back(std::move(a));
    }
    return actions;
}

}  // namespace norvale::policy::testing_c_engine
