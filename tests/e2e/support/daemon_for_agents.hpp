#pragma once
// End-to-end support: the real daemon as the tests of the session agent run it, ready for an agent
// of the test's own account: the demo's local policy moved to that account, debug commands allowed,
// and its socket and the agents' transaction-log folder in place (an agent writes its first line at
// once, into the folder the daemon prepares for it).

#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "agent_session.hpp"
#include "daemon_under_test.hpp"
#include "eventually.hpp"

namespace norvale::e2e {

// The agents' transaction-log folder of `daemon`.
inline std::filesystem::path agentTransactionFolder(const DaemonUnderTest& daemon) {
    return daemon.dataRoot() / "logs/em";
}

// Starts the daemon and waits up to `within` for its socket and the agents' folder; the error says
// what went wrong, with the daemon's console when it came up short.
inline std::expected<std::unique_ptr<DaemonUnderTest>, std::string> startDaemonForAgents(std::chrono::seconds within) {
    namespace fs = std::filesystem;
    auto daemon = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                          .monitoring = {{"enableCompanionDebugCommands", true}},
                                          .policyBundle = demoPolicyFor(std::to_string(::geteuid()))});
    if (!daemon) return daemon;
    const fs::path socket = (*daemon)->socketPath();
    const fs::path folder = agentTransactionFolder(**daemon);
    if (!eventually([&] { return fs::exists(socket) && fs::is_directory(folder); }, within)) {
        return std::unexpected("no socket or no transaction-log folder\n" + (*daemon)->console());
    }
    return daemon;
}

}  // namespace norvale::e2e
