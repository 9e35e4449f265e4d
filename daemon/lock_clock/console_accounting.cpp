#include "lock_clock/console_accounting.hpp"

#include <charconv>

namespace norvale::daemon::ConsoleAccounting {

std::optional<std::uint32_t> subjectUid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> onConsoleUid(const std::vector<ConsoleSession>& sessions) {
    for (const auto& session : sessions) {
        if (session.onConsole && !session.remote) return session.uid;
    }
    return std::nullopt;
}

std::string_view accountingState(std::string_view subject, const std::vector<ConsoleSession>& sessions) {
    const auto uid = subjectUid(subject);
    if (!uid) return notSignedIn;
    std::string_view state = notSignedIn;
    for (const auto& session : sessions) {
        if (session.uid != *uid || !session.loginDone) continue;
        if (!session.onConsole) {
            if (state == notSignedIn) state = background;
        } else if (!session.screenLocked) {
            return onConsole;
        } else {
            state = screenLocked;
        }
    }
    return state;
}

bool isOnConsole(std::string_view state) { return state == onConsole || state == screenLocked; }

}  // namespace norvale::daemon::ConsoleAccounting
