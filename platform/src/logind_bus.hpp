#pragma once
// What the login manager's reader and terminator share: its names on the bus, a connection to the
// bus it serves on, and D-Bus errors freed on every path.

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <string>

namespace norvale::platform::logind {

inline constexpr const char* service = "org.freedesktop.login1";
inline constexpr const char* managerPath = "/org/freedesktop/login1";
inline constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using OwnedBus = std::unique_ptr<sd_bus, BusClose>;

// A connection to the bus at `address` (empty: the system bus) whose method calls wait at most
// `timeout` for their answer; null when the bus cannot be reached.
OwnedBus connect(const std::string& address, std::chrono::milliseconds timeout);

// An sd_bus_error freed on every path.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error* get() { return &error_; }
    bool is(const char* name) const { return sd_bus_error_has_name(&error_, name); }
    // The error's name and message, or `fallback` when it has neither.
    std::string text(const std::string& fallback) const {
        if (error_.name == nullptr) return fallback;
        return std::string(error_.name) + (error_.message != nullptr ? ": " + std::string(error_.message) : "");
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace norvale::platform::logind
