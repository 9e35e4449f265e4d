#pragma once
// The names under which logind serves the agent's own login session on the system bus.

namespace norvale::agent::LogindSession {

inline constexpr const char* service = "org.freedesktop.login1";
inline constexpr const char* managerPath = "/org/freedesktop/login1";
inline constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
inline constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
// logind resolves this path to the caller's own session. Signals come from the session's own path
// (as GetSession names it), never from this one.
inline constexpr const char* callerSessionPath = "/org/freedesktop/login1/session/auto";

}  // namespace norvale::agent::LogindSession
