#pragma once
// The login sessions of the machine as the login manager keeps them, behind an interface so that
// the daemon's session and activity accounting can be tested with fakes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform {

// One session of the login manager, with the facts the daemon's accounting reads.
struct LoginSession {
    std::string id{};            // the manager's session id ("2", "c1")
    std::uint32_t uid = 0;
    std::string userName{};
    std::string seat{};          // "seat0"; empty for a session without a seat (ssh, cron)
    std::string type{};          // "x11", "wayland", "tty", "unspecified", ...
    std::string sessionClass{};  // "user", "greeter", "lock-screen", "background", ...
    std::string state{};         // "online", "active" or "closing"
    bool active = false;         // the session in front on its seat
    bool lockedHint = false;     // the session's screen is locked
    bool idleHint = false;       // no input for a while
    std::uint64_t idleSinceHintMonotonic = 0;  // CLOCK_MONOTONIC microseconds when idleness began; 0 unknown

    bool operator==(const LoginSession&) const = default;
};

class LoginSessionReader {
public:
    virtual ~LoginSessionReader() = default;
    // Every session, in the manager's order; none when the manager cannot be asked (no bus, no
    // login manager on it, a failed or late answer). An empty list: nobody is logged in.
    virtual std::optional<std::vector<LoginSession>> sessions() const = 0;
    // The uid of the active session of `seat` as the manager's run-time records show it, without
    // asking the manager; none when there is no such session or the records cannot be read.
    virtual std::optional<std::uint32_t> activeSeatUserFromRecords(std::string_view seat) const = 0;
};

}  // namespace norvale::platform
