#pragma once
// What the platform's D-Bus clients (the login manager's reader and terminator, the accounts
// service's reader) share: a connection to the bus a service is asked on, and sd-bus objects freed
// on every path.

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <string>

namespace norvale::platform::sdbus {

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// A connection to the bus at `address` (empty: the system bus) whose method calls wait at most
// `timeout` for their answer; null when the bus cannot be reached.
Bus connect(const std::string& address, std::chrono::milliseconds timeout);

// An sd_bus_error freed on every path.
class Error {
public:
    Error() = default;
    ~Error() { sd_bus_error_free(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    sd_bus_error* get() { return &error_; }
    bool is(const char* name) const { return sd_bus_error_has_name(&error_, name); }
    // The error's name, none when the failure was this end's own without one.
    const char* name() const { return error_.name; }
    // The error's name and message, or `fallback` when it has no name.
    std::string text(const std::string& fallback) const {
        if (error_.name == nullptr) return fallback;
        return std::string(error_.name) + (error_.message != nullptr ? ": " + std::string(error_.message) : "");
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace norvale::platform::sdbus
