#pragma once
// The login sessions from systemd-logind ("org.freedesktop.login1") over D-Bus.

#include <chrono>
#include <string>

#include "norvale/platform/login_session_reader.hpp"

namespace norvale::platform {

class LogindSessionReader final : public LoginSessionReader {
public:
    // `busAddress` names the bus to ask ("unix:path=/run/dbus/system_bus_socket"); empty: the
    // system bus. Every call opens a connection of its own and waits at most `callTimeout` for each
    // answer. Nothing is cached.
    explicit LogindSessionReader(std::string busAddress = {},
                                 std::chrono::milliseconds callTimeout = std::chrono::seconds(2));

    // ListSessions, then the properties of each session; a session that ends between the two is
    // left out.
    std::optional<std::vector<LoginSession>> sessions() const override;
    // sd-login's reading of the files under /run/systemd.
    std::optional<std::uint32_t> activeSeatUserFromRecords(std::string_view seat) const override;

private:
    std::string busAddress_;
    std::chrono::milliseconds callTimeout_;
};

}  // namespace norvale::platform
