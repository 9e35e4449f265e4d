#include "desktop/session_agent_identity.hpp"

#include <unistd.h>

#include <algorithm>

#include "norvale/contracts/vantor_paths.hpp"

namespace norvale::agent {

SessionAgentIdentity::SessionAgentIdentity(const platform::ProcessIdentitySource& processes, std::uint32_t uid,
                                           std::vector<std::string> agentExecutables)
    : processes_(processes), uid_(uid), agentExecutables_(std::move(agentExecutables)) {}

SessionAgentIdentity SessionAgentIdentity::ofThisProcess(const platform::ProcessIdentitySource& processes) {
    std::vector<std::string> executables{std::string(contracts::VantorPaths::emBinary)};
    if (auto own = processes.executablePath(::getpid()); own && *own != executables.front()) {
        executables.push_back(std::move(*own));
    }
    return SessionAgentIdentity(processes, static_cast<std::uint32_t>(::geteuid()), std::move(executables));
}

bool SessionAgentIdentity::recognises(pid_t pid, std::uint32_t uid) const {
    if (uid != uid_) return false;
    const auto executable = processes_.executablePath(pid);
    return executable && std::ranges::find(agentExecutables_, *executable) != agentExecutables_.end();
}

std::string SessionAgentIdentity::describe(pid_t pid, std::uint32_t uid) const {
    std::string text = "pid " + std::to_string(pid);
    if (const auto executable = processes_.executablePath(pid)) text += " (" + *executable + ")";
    return text + " of uid " + std::to_string(uid);
}

}  // namespace norvale::agent
