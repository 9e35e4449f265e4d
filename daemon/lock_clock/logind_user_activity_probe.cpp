#include "lock_clock/logind_user_activity_probe.hpp"

#include <algorithm>

#include "lock_clock/console_accounting.hpp"
#include "lock_clock/logind_console_session_probe.hpp"

namespace norvale::daemon {

std::optional<std::int64_t> LogindUserActivityProbe::foregroundProcessId() const { return std::nullopt; }

std::optional<double> LogindUserActivityProbe::idleDuration() const {
    const auto sessions = reader_.sessions();
    if (!sessions) return std::nullopt;
    const auto inFront = std::ranges::find_if(*sessions, [](const platform::LoginSession& session) {
        return session.seat == LogindConsoleSessionProbe::consoleSeat && session.active;
    });
    if (inFront == sessions->end()) return std::nullopt;
    if (!inFront->idleHint) return 0.0;
    if (inFront->idleSinceHintMonotonic == 0) return std::nullopt;
    const double since = static_cast<double>(inFront->idleSinceHintMonotonic) / 1'000'000.0;
    return std::max(0.0, monotonic_.uptimeSeconds() - since);
}

std::optional<std::uint32_t> LogindUserActivityProbe::getConsoleUserUid() const {
    if (const auto sessions = LogindConsoleSessionProbe(reader_).sessions()) {
        return ConsoleAccounting::onConsoleUid(*sessions);
    }
    return reader_.activeSeatUserFromRecords(LogindConsoleSessionProbe::consoleSeat);
}

}  // namespace norvale::daemon
