#pragma once
// What the web-filter end-to-end tests share: the test program's own arguments (read before any test
// runs, so that a copy of the program started as the child can become a client of the daemon), a
// policy that blocks one site for the child, and folders the child may pass through.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_reachable.hpp"

namespace norvale::e2e {

// This process's arguments, from /proc/self/cmdline (usable before main has run).
inline std::vector<std::string> ownCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

// The policy bundle for the child `uid` with `rules` (its compiled app rules); `name` tells the
// tests' policies apart.
inline std::string childPolicy(uid_t uid, std::string_view name, nlohmann::json rules = nlohmann::json::array()) {
    return nlohmann::json{{"schema_version", 1},
                          {"type", "policy_bundle"},
                          {"device_id", "e2e-computer"},
                          {"policy_revision", 1},
                          {"policy_updated_at", "2026-01-05T08:00:00Z"},
                          {"policy_hash", "sha256:e2e-" + std::string(name)},
                          {"child_policy_sets",
                           nlohmann::json::array({{{"subject_platform_id", std::to_string(uid)},
                                                   {"compiled_app_rules", std::move(rules)}}})}}
        .dump(2);
}

// A policy that guards the child `uid` and limits nothing.
inline std::string guardingPolicy(uid_t uid, std::string_view name) { return childPolicy(uid, name); }

// The policy for the child `uid`: "blocked.example" blocked, everything else allowed.
inline std::string blockedSitePolicy(uid_t uid, std::string_view name) {
    const nlohmann::json site = {{"rule_id", "e2e-" + std::string(name) + "-blocked-site"},
                                 {"tracking_key", "web:domain:blocked.example"},
                                 {"display_name", "Blocked site"},
                                 {"matchers", nlohmann::json::array({{{"type", "domain_equals"}, {"value", "blocked.example"}}})},
                                 {"blocked_now", true}};
    return childPolicy(uid, name, nlohmann::json::array({site}));
}

}  // namespace norvale::e2e
