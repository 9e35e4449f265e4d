#pragma once
// How long the user of the agent's session has been idle.

#include <optional>

namespace norvale::agent {

class SessionActivityProbing {
public:
    virtual ~SessionActivityProbing() = default;
    // Seconds since the user last touched the session, 0 while active, none when it cannot be read.
    // Blocks for at most a short bus time-out.
    virtual std::optional<double> idleDuration() = 0;
};

}  // namespace norvale::agent
