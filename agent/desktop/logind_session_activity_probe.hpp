#pragma once
// Idle time from logind: the caller's session's IdleHint and IdleSinceHint.

#include <chrono>

#include <QDBusConnection>

#include "desktop/session_activity.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::agent {

class LogindSessionActivityProbe final : public SessionActivityProbing {
public:
    static constexpr std::chrono::milliseconds callTimeout{2000};

    // `clock` gives "now" for the time since IdleSinceHint and must outlive the probe.
    LogindSessionActivityProbe(QDBusConnection systemBus, const platform::WallClock& clock,
                               std::chrono::milliseconds timeout = callTimeout);

    // Idle: now minus IdleSinceHint (never below 0); active: 0; no logind, no session or no time of
    // the last input: none.
    std::optional<double> idleDuration() override;

private:
    QDBusConnection systemBus_;
    const platform::WallClock& clock_;
    std::chrono::milliseconds timeout_;
};

}  // namespace norvale::agent
