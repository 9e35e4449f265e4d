#pragma once
// Ending the desktop session the app runs in, so that the parent can sign in after a hand-off.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "norvale/platform/program_runner.hpp"

namespace norvale::app {

class DesktopSessionLogout {
public:
    virtual ~DesktopSessionLogout() = default;
    // Asks the login manager to end this session. Blocks while it asks, so call it off the UI thread.
    // A failure is ignored: the user can still log out by hand.
    virtual void logOut() = 0;
};

// The login manager's id of the session this process belongs to; else, for a program the user's
// service manager started (which belongs to no session), the user's graphical session. None when
// neither is known or the id is not plain letters and digits.
std::optional<std::string> currentLoginSessionId();

struct LoginctlSettings {
    std::filesystem::path tool = "/usr/bin/loginctl";
    std::chrono::milliseconds limit = std::chrono::seconds(10);  // then the tool is killed
    std::function<std::optional<std::string>()> sessionId = &currentLoginSessionId;
};

// "loginctl terminate-session <id>", the words handed over as a list (no shell reads them).
class LoginctlSessionLogout final : public DesktopSessionLogout {
public:
    using Settings = LoginctlSettings;

    explicit LoginctlSessionLogout(Settings settings = {},
                                   std::shared_ptr<platform::ProgramRunner> runner =
                                       std::make_shared<platform::SpawningProgramRunner>());

    // Nothing is run without a session id.
    void logOut() override;

private:
    Settings settings_;
    std::shared_ptr<platform::ProgramRunner> runner_;
};

}  // namespace norvale::app
