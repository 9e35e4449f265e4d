#include "model/frontmost_process.hpp"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "model/x11_frontmost_process.hpp"
#include "norvale/platform/testing/spawned_process.hpp"

namespace norvale::agent {
namespace {

using platform::testing::SpawnedProcess;

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// A private X server for one test; it picks a free display itself and says which.
class VirtualXServer {
public:
    VirtualXServer() {
        if (!std::filesystem::exists(kXvfb)) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        process_ = std::make_unique<SpawnedProcess>(std::vector<std::string>{
            kXvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "320x240x24"});
        ::close(fds[1]);
        std::string number;
        pollfd readable{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&readable, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }

    const std::string& display() const { return display_; }

private:
    std::unique_ptr<SpawnedProcess> process_;
    std::string display_;
};

// A client of the server that plays the window manager's and the program's parts.
class Desktop {
public:
    explicit Desktop(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        activeWindow_ = atom("_NET_ACTIVE_WINDOW");
        pid_ = atom("_NET_WM_PID");
    }
    ~Desktop() { xcb_disconnect(connection_); }

    bool ok() const { return xcb_connection_has_error(connection_) == 0; }

    xcb_window_t makeWindow() {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        sync();
        return window;
    }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(connection_, window);
        sync();
    }
    void activate(xcb_window_t window) { set(root_, activeWindow_, XCB_ATOM_WINDOW, window); }
    void setPid(xcb_window_t window, std::uint32_t pid) { set(window, pid_, XCB_ATOM_CARDINAL, pid); }
    // A pid written with the wrong type, as a broken program might.
    void setPidAsString(xcb_window_t window) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, pid_, XCB_ATOM_STRING, 8, 4, "1234");
        sync();
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }
    void set(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t value) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 32, 1, &value);
        sync();
    }
    // Waits until the server has handled every request sent so far.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t activeWindow_ = 0;
    xcb_atom_t pid_ = 0;
};

TEST(X11FrontmostProcess, ReadsThePidOfTheActiveWindowOnly) {
    VirtualXServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) here";
    Desktop desktop(server.display());
    ASSERT_TRUE(desktop.ok());
    X11FrontmostProcess probe(server.display());

    EXPECT_EQ(probe.frontmostProcessId(), std::nullopt) << "no active window named yet";

    const xcb_window_t first = desktop.makeWindow();
    desktop.activate(first);
    EXPECT_EQ(probe.frontmostProcessId(), std::nullopt) << "the active window has no pid";

    desktop.setPid(first, 4321);
    EXPECT_EQ(probe.frontmostProcessId(), 4321);

    const xcb_window_t second = desktop.makeWindow();
    desktop.setPid(second, 777);
    desktop.activate(second);
    EXPECT_EQ(probe.frontmostProcessId(), 777);

    desktop.setPidAsString(second);
    EXPECT_EQ(probe.frontmostProcessId(), std::nullopt) << "a pid of the wrong type";

    desktop.activate(XCB_WINDOW_NONE);
    EXPECT_EQ(probe.frontmostProcessId(), std::nullopt) << "no window in front";

    desktop.activate(first);
    desktop.destroy(first);
    EXPECT_EQ(probe.frontmostProcessId(), std::nullopt) << "the active window is gone";
    // The error of the gone window did not break the probe's connection.
    desktop.activate(second);
    desktop.setPid(second, 778);
    EXPECT_EQ(probe.frontmostProcessId(), 778);
}

TEST(X11FrontmostProcess, NoServerGivesNone) {
    X11FrontmostProcess probe(":4711");
    EXPECT_EQ(probe.frontmostProcessId(), std::nullopt);
    EXPECT_EQ(probe.frontmostProcessId(), std::nullopt);
}

TEST(FrontmostProcessProbe, AskTheXServerOnlyInAnX11Session) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        bool x11;
    };
    const std::vector<Case> cases = {
        {"x11 session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, true},
        {"display without a session type", {{"DISPLAY", ":0"}}, true},
        {"wayland session with an X server beside it",
         {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
         false},
        {"wayland display without a session type", {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {"x11 session type without a display", {{"XDG_SESSION_TYPE", "x11"}}, false},
        {"text console", {{"XDG_SESSION_TYPE", "tty"}}, false},
        {"nothing at all", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto probe = makeFrontmostProcessProbe(c.environment);
        EXPECT_EQ(dynamic_cast<X11FrontmostProcess*>(probe.get()) != nullptr, c.x11);
        EXPECT_NE(probe, nullptr);
    }
}

}  // namespace
}  // namespace norvale::agent
