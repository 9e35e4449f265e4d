#pragma once
// Who may speak as this session's agent on the session bus. The bus lets any program of the session
// take the agent's name, so a child's program could take it first and answer for the agent; the
// agent believes a holder only when the bus says it is a process of the agent's own user and that
// process runs the agent's executable: the installed one, or the very file this agent runs from (so
// that an agent started from elsewhere, as in development, still knows a running copy of itself).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "norvale/platform/process_identity.hpp"

namespace norvale::agent {

class SessionAgentIdentity {
public:
    // `processes` must outlive the identity.
    SessionAgentIdentity(const platform::ProcessIdentitySource& processes, std::uint32_t uid,
                         std::vector<std::string> agentExecutables);

    // This process's: its effective uid, the installed agent and its own executable when it can be
    // told (a file replaced since the start cannot).
    static SessionAgentIdentity ofThisProcess(const platform::ProcessIdentitySource& processes);

    // True when process `pid`, which the bus gives as belonging to `uid`, is an agent of this user.
    // A process that is gone, or whose executable cannot be read or is no longer the file at its
    // path, is none.
    bool recognises(pid_t pid, std::uint32_t uid) const;

    // The process for the log: "pid 42 (/usr/bin/thing) of uid 1001", without the path when it
    // cannot be read.
    std::string describe(pid_t pid, std::uint32_t uid) const;

private:
    const platform::ProcessIdentitySource& processes_;
    std::uint32_t uid_;
    std::vector<std::string> agentExecutables_;
};

}  // namespace norvale::agent
