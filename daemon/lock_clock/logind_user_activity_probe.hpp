#pragma once
// User activity as the login manager sees it. A root daemon cannot ask the desktop which window is
// in front, so this probe never names a foreground process (the session agent reports that); idle
// time comes from the idle hint of the session in front.

#include <cstdint>
#include <optional>

#include "lock_clock/user_activity_probe.hpp"
#include "norvale/platform/login_session_reader.hpp"
#include "norvale/platform/uptime_clock.hpp"

namespace norvale::daemon {

class LogindUserActivityProbe final : public UserActivityProbe {
public:
    // Both must outlive the probe. `monotonic` reads the clock the manager stamps idleness with
    // (CLOCK_MONOTONIC).
    LogindUserActivityProbe(const platform::LoginSessionReader& reader, const platform::UptimeClock& monotonic)
        : reader_(reader), monotonic_(monotonic) {}

    // Always none: the process in front cannot be told from here. Nothing is run to find out.
    std::optional<std::int64_t> foregroundProcessId() const override;

    // For the active session of seat0: 0 while it is not idle, else the seconds since its idleness
    // began. None without such a session, when the manager cannot be asked, or when it does not say
    // since when the session is idle.
    std::optional<double> idleDuration() const override;

    // The uid of the console session in front. When the manager cannot be asked, the user of seat0's
    // active session from the manager's run-time records; when it can, no further look (nobody in
    // front gives none).
    std::optional<std::uint32_t> getConsoleUserUid() const;

private:
    const platform::LoginSessionReader& reader_;
    const platform::UptimeClock& monotonic_;
};

}  // namespace norvale::daemon
