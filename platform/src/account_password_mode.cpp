#include "norvale/platform/account_password_mode.hpp"

#include <systemd/sd-bus.h>

#include <memory>

#include "sd_bus_client.hpp"

namespace norvale::platform {
namespace {

constexpr const char* accountsService = "org.freedesktop.Accounts";
constexpr const char* accountsPath = "/org/freedesktop/Accounts";
constexpr const char* accountsInterface = "org.freedesktop.Accounts";
constexpr const char* userInterface = "org.freedesktop.Accounts.User";

}  // namespace

AccountsServicePasswordModeReader::AccountsServicePasswordModeReader(std::string busAddress,
                                                                     std::chrono::milliseconds callTimeout)
    : busAddress_(std::move(busAddress)), callTimeout_(callTimeout) {}

std::optional<PasswordMode> AccountsServicePasswordModeReader::passwordMode(std::string_view userName) const {
    const sdbus::Bus bus = sdbus::connect(busAddress_, callTimeout_);
    if (!bus) return std::nullopt;
    const std::string name(userName);
    sd_bus_message* raw = nullptr;
    sdbus::Error findError;
    if (sd_bus_call_method(bus.get(), accountsService, accountsPath, accountsInterface, "FindUserByName",
                           findError.get(), &raw, "s", name.c_str()) < 0) {
        return std::nullopt;
    }
    const sdbus::Message reply(raw);
    const char* userPath = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &userPath) < 0 || userPath == nullptr) return std::nullopt;
    sdbus::Error propertyError;
    std::int32_t mode = -1;
    if (sd_bus_get_property_trivial(bus.get(), accountsService, userPath, userInterface, "PasswordMode",
                                    propertyError.get(), 'i', &mode) < 0) {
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
