#pragma once
// Which children are at the machine, read once for one operation: the one view of the console that
// the usage accounting and the device-lock watchdog share, so that a child whose time is counted as
// spent at the machine is also the child a device lock is enforced on.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/console_session.hpp"
#include "lock_clock/console_session_probe.hpp"
#include "watching/process_lookup.hpp"

namespace norvale::daemon {

class ConsoleView {
public:
    // Reads the console sessions from `probe`: none when there is no probe or the login manager
    // does not answer. `processes` is listed only when a question needs it, at most once; it must
    // outlive the view.
    ConsoleView(const ConsoleSessionProbe* probe, const ProcessInspector& processes);

    // The sessions as read; none when the login manager did not answer.
    const std::optional<std::vector<ConsoleSession>>& sessions() const { return sessions_; }

    // How `subject` stands towards the machine. Where the login manager answered, its accounting
    // state over the sessions. Where it did not, the accounting reports no lock to the engine,
    // which then counts the time of a person's running programs as time at the machine: a subject
    // with a running program is "on_console", any other "not_signed_in".
    std::string_view state(std::string_view subject) const;

    // Whether `subject` is at the machine, its screen locked or not.
    bool isAtTheMachine(std::string_view subject) const;

private:
    const std::set<std::string>& programOwners() const;

    std::optional<std::vector<ConsoleSession>> sessions_;
    const ProcessInspector& processes_;
    mutable std::optional<std::set<std::string>> programOwners_;  // subjects with a running program
};

}  // namespace norvale::daemon
