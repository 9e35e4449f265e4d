#pragma once
// How a watched account stands towards the console: signed in or not, in front or not, locked or not.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnostics/console_session.hpp"

namespace norvale::daemon::ConsoleAccounting {

// The four states, compared as text by their readers. Only onConsole is an unlocked session in front.
inline constexpr std::string_view notSignedIn = "not_signed_in";
inline constexpr std::string_view background = "background";
inline constexpr std::string_view screenLocked = "screen_locked";
inline constexpr std::string_view onConsole = "on_console";

// A subject read as a uid: decimal, at most one leading "+", nothing else, no value above 32 bits.
std::optional<std::uint32_t> subjectUid(std::string_view text);

// The uid of the first session in `sessions` that is in front of the screen (on the console and
// not remote), whether or not its log-in is done or its screen locked; none when there is none.
std::optional<std::uint32_t> onConsoleUid(const std::vector<ConsoleSession>& sessions);

// The state of `subject` (a decimal uid, an optional leading "+" allowed) over its sessions whose
// log-in is done. One session not on the console is "background" even when it is marked locked,
// one on it is "screen_locked" or "on_console" by its lock. A person may hold several sessions
// (a desktop, a text console, a remote shell): the one most in use decides, "on_console" before
// "screen_locked" before "background", so a second session can never hide the one in use. A
// subject that is no uid, or has no such session, is "not_signed_in".
std::string_view accountingState(std::string_view subject, const std::vector<ConsoleSession>& sessions);

// Whether `state` is one of a session on the console, locked or not.
bool isOnConsole(std::string_view state);

}  // namespace norvale::daemon::ConsoleAccounting
