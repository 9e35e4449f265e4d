#pragma once
// End-to-end support for tests of the session agent with the real daemon: the demo's local policy
// moved to the test's own account, the agent's environment as a session gives it, and one companion
// exchange as any local client makes it (under the test's own uid).

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "norvale/contracts/companion_socket_transport.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

#ifndef NORVALE_DEMO_POLICY_PATH
#error "NORVALE_DEMO_POLICY_PATH must name the demo's local policy"
#endif

namespace norvale::e2e {

// The demo's local policy with its child moved to `subject` and without its screen-time window (the
// daemon would otherwise lock this account's session outside the window).
inline std::string demoPolicyFor(const std::string& subject) {
    nlohmann::json policy = nlohmann::json::parse(platform::testing::TemporaryFolder::read(NORVALE_DEMO_POLICY_PATH));
    nlohmann::json& child = policy["child_policy_sets"][0];
    child["subject_platform_id"] = subject;
    child.erase("screen_time_policy");
    return policy.dump(2);
}

// The environment of the agent as a session gives it: the daemon's data root, the private bus as
// both buses (so logind is the fake too), no screen, and a home of the test's own so that the
// agent's settings never touch the real account's.
inline std::vector<std::string> agentEnvironment(const std::filesystem::path& dataRoot, const std::string& busAddress,
                                                 const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    fs::create_directories(home / "config");
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    std::vector<std::string> environment = {
        "QT_QPA_PLATFORM=offscreen",
        "NORVALE_DATA_ROOT=" + dataRoot.string(),
        "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
        "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress,
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
    };
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
}

// One exchange on the companion socket; the error is the failure's text, or the daemon's error.
inline std::expected<contracts::CompanionPipeResponse, std::string> companionExchange(
    const std::filesystem::path& socket, const contracts::CompanionPipeRequest& request) {
    const contracts::CompanionSocketTransport transport{socket.string(), 10.0};
    auto response = transport.send(request);
    if (!response) return std::unexpected(contracts::errorDescription(response.error()));
    if (!response->error.empty()) return std::unexpected("the daemon answered: " + response->error);
    return *response;
}

}  // namespace norvale::e2e
