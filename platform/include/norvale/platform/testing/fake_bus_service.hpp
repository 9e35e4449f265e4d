#pragma once

// Test support: what every fake system service on a test's private bus shares. It connects to the
// bus, serves the objects it is given, owns the service's well-known name and answers calls on a
// thread of its own until it goes. A fake holds one as its last member, so that calls stop being
// answered before the data its objects point at goes.

#include <systemd/sd-bus.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace norvale::platform::testing {

class FakeBusService {
public:
    // `who` names the fake in the error thrown when the bus cannot be reached.
    FakeBusService(const std::string& busAddress, const std::string& who) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, busAddress.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
            close();
            throw std::runtime_error(who + " cannot reach the bus");
        }
    }

    ~FakeBusService() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close();
    }

    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // Serves `table` at `path` with `data` as its objects' data; `what` names the object in the error.
    void addObject(const std::string& path, const char* interface, const sd_bus_vtable* table, void* data,
                   const std::string& what) {
        if (sd_bus_add_object_vtable(bus_, nullptr, path.c_str(), interface, table, data) < 0) {
            throw std::runtime_error("cannot serve " + what);
        }
    }

    // Owns `name` and starts answering calls; the objects are fixed from here on.
    void start(const std::string& name) {
        if (sd_bus_request_name(bus_, name.c_str(), 0) < 0) throw std::runtime_error("cannot own " + name);
        thread_ = std::thread([this] { serve(); });
    }

private:
    void serve() {
        while (!stop_) {
            const int processed = sd_bus_process(bus_, nullptr);
            if (processed < 0) return;
            if (processed > 0) continue;
            sd_bus_wait(bus_, 20'000);
        }
    }

    void close() {
        if (bus_ != nullptr) bus_ = sd_bus_flush_close_unref(bus_);
    }

    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

}  // namespace norvale::platform::testing
