#pragma once
// Ends a person's sessions through systemd-logind ("org.freedesktop.login1", TerminateUser) over
// D-Bus.

#include <chrono>
#include <string>

#include "norvale/platform/login_session_terminator.hpp"

namespace norvale::platform {

class LogindSessionTerminator final : public LoginSessionTerminator {
public:
    // `busAddress` names the bus to ask; empty: the system bus. Each request opens a connection of
    // its own (they are rare) and waits at most `callTimeout` for the answer.
    explicit LogindSessionTerminator(std::string busAddress = {},
                                     std::chrono::milliseconds callTimeout = std::chrono::seconds(5));

    // Not answered: no bus, nobody serving the login manager, or no answer in time. Answered: any
    // error the manager sent (such as a user with no session, or access denied).
    std::expected<void, TerminateFailure> terminateUser(std::uint32_t uid) const override;

private:
    std::string busAddress_;
    std::chrono::milliseconds callTimeout_;
};

}  // namespace norvale::platform
