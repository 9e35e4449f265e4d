#pragma once

// Test support: a stand-in for the accounts service ("org.freedesktop.Accounts") on a test's
// private bus. It finds the users it was given by name and serves each one's PasswordMode, on a
// thread of its own, until the owner goes. The users are fixed at construction.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "norvale/platform/testing/fake_bus_service.hpp"

namespace norvale::platform::testing {

class FakeAccountsService {
public:
    struct User {
        std::string name;
        std::int32_t passwordMode = 0;  // served as it is, even a value the service never sends
    };

    FakeAccountsService(const std::string& busAddress, std::vector<User> users)
        : users_(users.begin(), users.end()), bus_(busAddress, "the fake accounts service") {
        bus_.addObject("/org/freedesktop/Accounts", "org.freedesktop.Accounts", managerTable, this,
                       "the accounts object");
        int index = 0;
        for (auto& user : users_) {
            paths_.push_back("/org/freedesktop/Accounts/User" + std::to_string(1000 + index++));
            bus_.addObject(paths_.back(), "org.freedesktop.Accounts.User", userTable, &user, "a user object");
        }
        bus_.start("org.freedesktop.Accounts");
    }

private:
    static int findUserByName(sd_bus_message* call, void* self, sd_bus_error* error) {
        auto* service = static_cast<FakeAccountsService*>(self);
        const char* name = nullptr;
        if (const int r = sd_bus_message_read(call, "s", &name); r < 0) return r;
        std::size_t index = 0;
        for (const auto& user : service->users_) {
            if (user.name == name) return sd_bus_reply_method_return(call, "o", service->paths_[index].c_str());
            ++index;
        }
        return sd_bus_error_set(error, "org.freedesktop.Accounts.Error.Failed", "no such user");
    }

    static int passwordMode(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                            sd_bus_error*) {
        return sd_bus_message_append(reply, "i", static_cast<const User*>(data)->passwordMode);
    }

    static constexpr sd_bus_vtable managerTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("FindUserByName", "s", "o", findUserByName, 0),
        SD_BUS_VTABLE_END,
    };

    static constexpr sd_bus_vtable userTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("PasswordMode", "i", passwordMode, 0, 0),
        SD_BUS_VTABLE_END,
    };

    std::list<User> users_;  // stable addresses: each one is its object's data
    std::vector<std::string> paths_;
    FakeBusService bus_;  // last: it stops answering before the users go
};

}  // namespace norvale::platform::testing
