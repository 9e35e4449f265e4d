#pragma once
// The login sessions from systemd-logind ("org.freedesktop.login1") over D-Bus.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "norvale/platform/login_session_reader.hpp"

struct sd_bus;

namespace norvale::platform {

class LogindSessionReader final : public LoginSessionReader {
public:
    // `busAddress` names the bus to ask ("unix:path=/run/dbus/system_bus_socket"); empty: the
    // system bus. One connection serves every call: opened on first use, kept while it works, opened
    // anew after a call on it failed (a restarted bus costs no answer). Each answer is waited for at
    // most `callTimeout`. Calls from several threads take turns on the connection. Nothing but the
    // connection is kept between calls.
    explicit LogindSessionReader(std::string busAddress = {},
                                 std::chrono::milliseconds callTimeout = std::chrono::seconds(2));

    // ListSessions, then the properties of each session; a session that ends between the two is
    // left out.
    std::optional<std::vector<LoginSession>> sessions() const override;
    // sd-login's reading of the files under /run/systemd.
    std::optional<std::uint32_t> activeSeatUserFromRecords(std::string_view seat) const override;

private:
    struct BusClose {
        void operator()(sd_bus* bus) const;
    };
    using Bus = std::unique_ptr<sd_bus, BusClose>;

    std::string busAddress_;
    std::chrono::milliseconds callTimeout_;
    // A bus connection is not safe for two threads at once: the mutex guards it for a whole read.
    mutable std::mutex busMutex_;
    mutable Bus bus_;
};

}  // namespace norvale::platform
