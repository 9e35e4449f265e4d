#pragma once
// The frontmost process under X11: the root window's _NET_ACTIVE_WINDOW, then that window's
// _NET_WM_PID, as the window manager and the program set them.

#include <mutex>
#include <string>

#include "model/frontmost_process.hpp"

struct xcb_connection_t;

namespace norvale::agent {

class X11FrontmostProcess final : public FrontmostProcessProbing {
public:
    // `display` as in DISPLAY (":0"); empty: the DISPLAY of the process. Connects on first use and
    // again after the connection has broken.
    explicit X11FrontmostProcess(std::string display = {});
    ~X11FrontmostProcess() override;

    X11FrontmostProcess(const X11FrontmostProcess&) = delete;
    X11FrontmostProcess& operator=(const X11FrontmostProcess&) = delete;

    std::optional<std::int64_t> frontmostProcessId() override;

private:
    bool connect();
    void disconnect();

    std::string display_;
    std::mutex gate_;
    xcb_connection_t* connection_ = nullptr;
    unsigned root_ = 0;
    unsigned activeWindowAtom_ = 0;
    unsigned pidAtom_ = 0;
};

}  // namespace norvale::agent
