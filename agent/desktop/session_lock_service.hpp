#pragma once
// Locks the login session: logind's Lock on the agent's own session, else `loginctl lock-session`.

#include <chrono>
#include <filesystem>

#include <QDBusConnection>

#include "desktop/session_locking.hpp"
#include "norvale/platform/program_runner.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::agent {

class SessionLockService final : public SessionLocking {
public:
    static constexpr std::chrono::milliseconds logindTimeout{5000};
    static constexpr std::chrono::milliseconds toolLimit{10000};
    static constexpr const char* loginctlPath = "/usr/bin/loginctl";

    // `systemBus` reaches logind (not connected: straight to the tool); `runner` runs the tool and
    // must outlive the service.
    SessionLockService(QDBusConnection systemBus, platform::ProgramRunner& runner,
                       std::filesystem::path loginctl = loginctlPath);

    bool lockWorkStation() override;

private:
    bool lockViaLogind();
    bool lockViaLoginctl();

    QDBusConnection systemBus_;
    platform::ProgramRunner& runner_;
    std::filesystem::path loginctl_;
    platform::Logger logger_;
};

}  // namespace norvale::agent
