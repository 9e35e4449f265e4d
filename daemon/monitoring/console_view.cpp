#include "monitoring/console_view.hpp"

#include "lock_clock/console_accounting.hpp"

namespace norvale::daemon {

ConsoleView::ConsoleView(const ConsoleSessionProbe* probe, const ProcessInspector& processes)
    : sessions_(probe != nullptr ? probe->sessions() : std::nullopt), processes_(processes) {}

std::string_view ConsoleView::state(std::string_view subject) const {
    if (sessions_) return ConsoleAccounting::accountingState(subject, *sessions_);
    return programOwners().contains(std::string(subject)) ? ConsoleAccounting::onConsole
                                                          : ConsoleAccounting::notSignedIn;
}

bool ConsoleView::isAtTheMachine(std::string_view subject) const {
    return ConsoleAccounting::isOnConsole(state(subject));
}

const std::set<std::string>& ConsoleView::programOwners() const {
    if (!programOwners_) {
        programOwners_.emplace();
        // The owners alone: one look at each process, not a read of each.
        for (const std::int64_t pid : processes_.listProcessIds()) {
            if (const auto owner = processes_.ownerUserId(pid)) programOwners_->insert(std::to_string(*owner));
        }
    }
    return *programOwners_;
}

}  // namespace norvale::daemon
