#include "lock_clock/logind_console_session_probe.hpp"

#include <charconv>

namespace norvale::daemon {
namespace {

std::optional<std::uint32_t> decimalSessionId(std::string_view id) {
    if (id.empty() || id.front() < '0' || id.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ConsoleSession> LogindConsoleSessionProbe::parse(const platform::LoginSession& session) {
    if (session.sessionClass != "user") return std::nullopt;
    const bool remote = session.seat.empty();
    return ConsoleSession{
        .uid = session.uid,
        .userName = session.userName,
        .onConsole = remote || (session.seat == consoleSeat && session.active),
        .screenLocked = session.lockedHint,
        .loginDone = session.state == "online" || session.state == "active",
        .sessionId = decimalSessionId(session.id),
        .remote = remote,
    };
}

std::optional<std::vector<ConsoleSession>> LogindConsoleSessionProbe::sessions() const {
    const auto all = reader_.sessions();
    if (!all) return std::nullopt;
    std::vector<ConsoleSession> out;
    for (const auto& session : *all) {
        if (auto console = parse(session)) out.push_back(std::move(*console));
    }
    return out;
}

}  // namespace norvale::daemon
