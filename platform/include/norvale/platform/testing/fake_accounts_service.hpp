#pragma once

// Test support: a stand-in for the accounts service ("org.freedesktop.Accounts") on a test's
// private bus. It finds the users it was given by name and serves each one's PasswordMode, on a
// thread of its own, until the owner goes. The users are fixed at construction.

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvale::platform::testing {

class FakeAccountsService {
public:
    struct User {
        std::string name;
        std::int32_t passwordMode = 0;  // served as it is, even a value the service never sends
    };

    FakeAccountsService(const std::string& busAddress, std::vector<User> users) : users_(users.begin(), users.end()) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, busAddress.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
            close();
            throw std::runtime_error("the fake accounts service cannot reach the bus");
        }
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Accounts", "org.freedesktop.Accounts",
                                     managerTable, this) < 0) {
            close();
            throw std::runtime_error("cannot serve the accounts object");
        }
        int index = 0;
        for (auto& user : users_) {
            paths_.push_back("/org/freedesktop/Accounts/User" + std::to_string(1000 + index++));
            if (sd_bus_add_object_vtable(bus_, nullptr, paths_.back().c_str(), "org.freedesktop.Accounts.User",
                                         userTable, &user) < 0) {
                close();
                throw std::runtime_error("cannot serve a user object");
            }
        }
        if (sd_bus_request_name(bus_, "org.freedesktop.Accounts", 0) < 0) {
            close();
            throw std::runtime_error("cannot own org.freedesktop.Accounts");
        }
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeAccountsService() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close();
    }

    FakeAccountsService(const FakeAccountsService&) = delete;
    FakeAccountsService& operator=(const FakeAccountsService&) = delete;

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
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

}  // namespace norvale::platform::testing
