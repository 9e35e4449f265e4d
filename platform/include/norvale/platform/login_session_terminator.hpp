#pragma once
// Ending a person's log-in sessions through the login manager, behind an interface so that the
// daemon's log-out fallback can be tested without one.

#include <cstdint>
#include <expected>
#include <string>

namespace norvale::platform {

// Why the sessions were not ended.
struct TerminateFailure {
    bool answered = false;  // true: the manager was asked and refused; false: it could not be asked
    std::string message{};
};

class LoginSessionTerminator {
public:
    virtual ~LoginSessionTerminator() = default;
    // Asks the login manager to end every session of `uid` with the processes in them. Returns
    // once the manager has answered or the wait for its answer is over.
    virtual std::expected<void, TerminateFailure> terminateUser(std::uint32_t uid) const = 0;
};

}  // namespace norvale::platform
