#include "sd_bus_client.hpp"

namespace norvale::platform::sdbus {

Bus connect(const std::string& address, std::chrono::milliseconds timeout) {
    sd_bus* raw = nullptr;
    if (address.empty()) {
        if (sd_bus_open_system(&raw) < 0) return nullptr;
    } else {
        if (sd_bus_new(&raw) < 0) return nullptr;
        Bus pending(raw);
        if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
            sd_bus_start(raw) < 0) {
            return nullptr;
        }
        raw = pending.release();
    }
    Bus bus(raw);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    if (sd_bus_set_method_call_timeout(raw, static_cast<std::uint64_t>(micros > 0 ? micros : 1)) < 0) return nullptr;
    return bus;
}

}  // namespace norvale::platform::sdbus
