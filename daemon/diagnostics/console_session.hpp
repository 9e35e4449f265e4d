#pragma once
// One login session of the machine as the console-session probe lists it.

#include <cstdint>
#include <optional>
#include <string>

namespace norvale::daemon {

struct ConsoleSession {
    std::uint32_t uid = 0;
    std::string userName{};
    bool onConsole = false;     // the session is in use at the machine: in front of the screen, or remote
    bool screenLocked = false;
    bool loginDone = false;     // false while the login is still being completed
    std::optional<std::uint32_t> sessionId{};
    bool remote = false;        // used over the network (no seat): on the console, but not at the screen

    bool operator==(const ConsoleSession&) const = default;
};

}  // namespace norvale::daemon
