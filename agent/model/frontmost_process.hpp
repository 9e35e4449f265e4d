#pragma once
// Which process owns the window in front, reported with every poll so the daemon can count app time
// by what the child is looking at.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace norvale::agent {

class FrontmostProcessProbing {
public:
    virtual ~FrontmostProcessProbing() = default;
    // The process id of the active window; none when there is none or it cannot be told. May block
    // for a short round trip to the display server; safe from any thread.
    virtual std::optional<std::int64_t> frontmostProcessId() = 0;
};

// For desktops that do not say which window is in front (Wayland, no display at all).
class NoFrontmostProcess final : public FrontmostProcessProbing {
public:
    std::optional<std::int64_t> frontmostProcessId() override { return std::nullopt; }
};

// The probe for the session described by `environment`: the X server of DISPLAY in an X11 session
// (XDG_SESSION_TYPE "x11", or no WAYLAND_DISPLAY when the type is not given), else none. Under
// Wayland an X server may still run for older programs, but it sees only their windows.
std::unique_ptr<FrontmostProcessProbing> makeFrontmostProcessProbe(const std::map<std::string, std::string>& environment);

}  // namespace norvale::agent
