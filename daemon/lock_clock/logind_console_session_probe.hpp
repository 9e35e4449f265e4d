#pragma once
// The console sessions as the login manager reports them: every session of a person, whatever its
// type (a desktop, a text console, a remote shell).

#include <optional>

#include "lock_clock/console_session_probe.hpp"
#include "norvale/platform/login_session_reader.hpp"

namespace norvale::daemon {

class LogindConsoleSessionProbe final : public ConsoleSessionProbe {
public:
    // The seat whose active session is the one in front of the screen.
    static constexpr std::string_view consoleSeat = "seat0";

    // `reader` must outlive the probe.
    explicit LogindConsoleSessionProbe(const platform::LoginSessionReader& reader) : reader_(reader) {}

    // Every session that `parse` keeps, in the manager's order; none when the manager cannot be asked.
    std::optional<std::vector<ConsoleSession>> sessions() const override;

    // The console session of a session of class "user", of any type; none for any other class
    // (greeters, lock screens, service managers). On the console: the active session of seat0, and
    // every session without a seat (remote), since its user is using the machine too. Locked: the
    // session's locked hint. Log-in done: state "online" or "active". The session id only when the
    // manager's id is a decimal number.
    static std::optional<ConsoleSession> parse(const platform::LoginSession& session);

private:
    const platform::LoginSessionReader& reader_;
};

}  // namespace norvale::daemon
