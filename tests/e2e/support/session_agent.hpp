#pragma once
// End-to-end support: the session agent as a session starts it, offscreen, with the daemon's data
// root, the private bus of the test as both of its buses (so logind is the fake too), and a home of
// the test's own, so that the agent's settings never touch the real account's.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace norvale::e2e {

// The agent's environment: `dataRoot` the daemon's, `busAddress` the private bus's, `home` a folder
// of the test (its config and runtime folders are made in it).
inline std::vector<std::string> sessionAgentEnvironment(const std::filesystem::path& dataRoot,
                                                        const std::string& busAddress,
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

}  // namespace norvale::e2e
