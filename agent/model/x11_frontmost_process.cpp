#include "model/x11_frontmost_process.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace norvale::agent {
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The first 32-bit value of `property` of `window` when it has the type `type`; none otherwise.
std::optional<std::uint32_t> cardinalProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type) {
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

}  // namespace

X11FrontmostProcess::X11FrontmostProcess(std::string display) : display_(std::move(display)) {}

X11FrontmostProcess::~X11FrontmostProcess() { disconnect(); }

bool X11FrontmostProcess::connect() {
    if (connection_ != nullptr && xcb_connection_has_error(connection_) == 0) return true;
    disconnect();
    int screenNumber = 0;
    connection_ = xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_) != 0) {
        disconnect();
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        disconnect();
        return false;
    }
    root_ = screens.data->root;
    activeWindowAtom_ = internAtom(connection_, "_NET_ACTIVE_WINDOW");
    pidAtom_ = internAtom(connection_, "_NET_WM_PID");
    if (activeWindowAtom_ == XCB_ATOM_NONE || pidAtom_ == XCB_ATOM_NONE) {
        disconnect();
        return false;
    }
    return true;
}

void X11FrontmostProcess::disconnect() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = nullptr;
}

std::optional<std::int64_t> X11FrontmostProcess::frontmostProcessId() {
    const std::lock_guard lock(gate_);
    if (!connect()) return std::nullopt;
    const auto window = cardinalProperty(connection_, root_, activeWindowAtom_, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
    const auto pid = cardinalProperty(connection_, *window, pidAtom_, XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<std::int64_t>(*pid);
}

std::unique_ptr<FrontmostProcessProbing> makeFrontmostProcessProbe(const std::map<std::string, std::string>& environment) {
    const auto value = [&](const char* name) {
        const auto found = environment.find(name);
        return found == environment.end() ? std::string() : found->second;
    };
    const std::string display = value("DISPLAY");
    const std::string sessionType = value("XDG_SESSION_TYPE");
    const bool x11 = sessionType.empty() ? value("WAYLAND_DISPLAY").empty() : sessionType == "x11";
    if (display.empty() || !x11) return std::make_unique<NoFrontmostProcess>();
    return std::make_unique<X11FrontmostProcess>(display);
}

}  // namespace norvale::agent
