#pragma once
// The names under which systemd-logind serves on the system bus.

namespace norvale::platform::logind {

inline constexpr const char* service = "org.freedesktop.login1";
inline constexpr const char* managerPath = "/org/freedesktop/login1";
inline constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

}  // namespace norvale::platform::logind
