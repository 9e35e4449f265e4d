#pragma once
// One login session of the machine as the console-session probe lists it.

#include <cstdint>
#include <optional>
#include <string>

namespace norvale::daemon {

struct ConsoleSession {
    std::uint32_t uid = 0;
    std::string userName{};
    bool onConsole = false;     // the session owns the screen (in front)
    bool screenLocked = false;
    bool loginDone = false;     // false while the login is still being completed
    std::optional<std::uint32_t> sessionId{};

    bool operator==(const ConsoleSession&) const = default;
};

}  // namespace norvale::daemon
