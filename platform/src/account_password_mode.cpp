#include "norvale/platform/account_password_mode.hpp"

#include <systemd/sd-bus.h>

#include <memory>

namespace norvale::platform {
namespace {

constexpr const char* accountsService = "org.freedesktop.Accounts";
constexpr const char* accountsPath = "/org/freedesktop/Accounts";
constexpr const char* accountsInterface = "org.freedesktop.Accounts";
constexpr const char* userInterface = "org.freedesktop.Accounts.User";

struct AccountsBusClose {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using AccountsBus = std::unique_ptr<sd_bus, AccountsBusClose>;

struct AccountsMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using AccountsMessage = std::unique_ptr<sd_bus_message, AccountsMessageUnref>;

// An sd_bus_error freed on every path.
struct AccountsBusError {
    AccountsBusError() = default;
    ~AccountsBusError() { sd_bus_error_free(&error); }
    AccountsBusError(const AccountsBusError&) = delete;
    AccountsBusError& operator=(const AccountsBusError&) = delete;
    sd_bus_error error = SD_BUS_ERROR_NULL;
};

AccountsBus connectAccountsBus(const std::string& address, std::chrono::milliseconds timeout) {
    sd_bus* raw = nullptr;
    if (address.empty()) {
        if (sd_bus_open_system(&raw) < 0) return nullptr;
    } else {
        if (sd_bus_new(&raw) < 0) return nullptr;
        AccountsBus pending(raw);
        if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
            sd_bus_start(raw) < 0) {
            return nullptr;
        }
        raw = pending.release();
    }
    AccountsBus bus(raw);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    if (sd_bus_set_method_call_timeout(raw, static_cast<std::uint64_t>(micros > 0 ? micros : 1)) < 0) return nullptr;
    return bus;
}

}  // namespace

AccountsServicePasswordModeReader::AccountsServicePasswordModeReader(std::string busAddress,
                                                                     std::chrono::milliseconds callTimeout)
    : busAddress_(std::move(busAddress)), callTimeout_(callTimeout) {}

std::optional<PasswordMode> AccountsServicePasswordModeReader::passwordMode(std::string_view userName) const {
    const AccountsBus bus = connectAccountsBus(busAddress_, callTimeout_);
    if (!bus) return std::nullopt;
    const std::string name(userName);
    sd_bus_message* raw = nullptr;
    AccountsBusError findError;
    if (sd_bus_call_method(bus.get(), accountsService, accountsPath, accountsInterface, "FindUserByName",
                           &findError.error, &raw, "s", name.c_str()) < 0) {
        return std::nullopt;
    }
    const AccountsMessage reply(raw);
    const char* userPath = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &userPath) < 0 || userPath == nullptr) return std::nullopt;
    AccountsBusError propertyError;
    std::int32_t mode = -1;
    if (sd_bus_get_property_trivial(bus.get(), accountsService, userPath, userInterface, "PasswordMode",
                                    &propertyError.error, 'i', &mode) < 0) {
        return std::nullopt;
    }
    switch (mode) {
        case 0:
            return PasswordMode::regular;
        case 1:
            return PasswordMode::setAtLogin;
        case 2:
            return PasswordMode::none;
        default:
            return std::nullopt;
    }
}

}  // namespace norvale::platform
