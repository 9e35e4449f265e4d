#pragma once

// Test support: a stand-in for the login manager ("org.freedesktop.login1") on a test's private
// bus. It lists the sessions it was given and serves each session's properties, on a thread of its
// own, until the owner goes. The sessions are fixed at construction, but a user's end when they are
// asked to (TerminateUser): from then on the user's sessions are no longer listed.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/platform/login_session_reader.hpp"
#include "norvale/platform/testing/fake_bus_service.hpp"

namespace norvale::platform::testing {

class FakeLoginManager {
public:
    // Serves `sessions` on the bus at `busAddress`. The sessions whose ids are in `goneIds` are
    // listed but have no object any more, like sessions that ended between the two questions.
    FakeLoginManager(const std::string& busAddress, std::vector<LoginSession> sessions,
                     std::vector<std::string> goneIds = {})
        : sessions_(sessions.begin(), sessions.end()), goneIds_(std::move(goneIds)),
          bus_(busAddress, "the fake login manager") {
        bus_.addObject("/org/freedesktop/login1", "org.freedesktop.login1.Manager", managerTable, this,
                       "the manager object");
        for (auto& session : sessions_) {
            if (isGone(session.id)) continue;
            bus_.addObject(pathOf(session.id), "org.freedesktop.login1.Session", sessionTable, &session,
                           "a session object");
        }
        bus_.start("org.freedesktop.login1");
    }

    // The uids whose sessions were asked to end, in the order asked.
    std::vector<std::uint32_t> terminatedUsers() const {
        std::lock_guard lock(mutex_);
        return terminatedUsers_;
    }

    static std::string pathOf(const std::string& id) {
        char* path = nullptr;
        if (sd_bus_path_encode("/org/freedesktop/login1/session", id.c_str(), &path) < 0) return {};
        std::string out(path);
        std::free(path);
        return out;
    }

private:
    bool isGone(const std::string& id) const {
        for (const auto& gone : goneIds_) {
            if (gone == id) return true;
        }
        return false;
    }

    bool isTerminated(std::uint32_t uid) const {
        std::lock_guard lock(mutex_);
        for (const auto terminated : terminatedUsers_) {
            if (terminated == uid) return true;
        }
        return false;
    }

    // Like the manager, a user without a listed session is unknown.
    static int terminateUser(sd_bus_message* call, void* self, sd_bus_error* error) {
        auto* manager = static_cast<FakeLoginManager*>(self);
        std::uint32_t uid = 0;
        const int r = sd_bus_message_read(call, "u", &uid);
        if (r < 0) return r;
        bool known = false;
        for (const auto& s : manager->sessions_) known = known || (s.uid == uid && !manager->isTerminated(uid));
        if (!known) return sd_bus_error_set(error, "org.freedesktop.login1.NoSuchUser", "User not logged in");
        {
            std::lock_guard lock(manager->mutex_);
            manager->terminatedUsers_.push_back(uid);
        }
        return sd_bus_reply_method_return(call, "");
    }

    static int listSessions(sd_bus_message* call, void* self, sd_bus_error*) {
        auto* manager = static_cast<FakeLoginManager*>(self);
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(call, &reply);
        if (r < 0) return r;
        r = sd_bus_message_open_container(reply, 'a', "(susso)");
        for (const auto& s : manager->sessions_) {
            if (r < 0) break;
            if (manager->isTerminated(s.uid)) continue;
            r = sd_bus_message_append(reply, "(susso)", s.id.c_str(), s.uid, s.userName.c_str(), s.seat.c_str(),
                                      pathOf(s.id).c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void* data,
                        sd_bus_error*) {
        const auto& s = *static_cast<const LoginSession*>(data);
        const std::string_view key(name);
        if (key == "Id") return sd_bus_message_append(reply, "s", s.id.c_str());
        if (key == "Name") return sd_bus_message_append(reply, "s", s.userName.c_str());
        if (key == "User") return sd_bus_message_append(reply, "(uo)", s.uid, "/org/freedesktop/login1/user/_1");
        if (key == "Type") return sd_bus_message_append(reply, "s", s.type.c_str());
        if (key == "Class") return sd_bus_message_append(reply, "s", s.sessionClass.c_str());
        if (key == "State") return sd_bus_message_append(reply, "s", s.state.c_str());
        if (key == "Active") return sd_bus_message_append(reply, "b", static_cast<int>(s.active));
        if (key == "LockedHint") return sd_bus_message_append(reply, "b", static_cast<int>(s.lockedHint));
        if (key == "IdleHint") return sd_bus_message_append(reply, "b", static_cast<int>(s.idleHint));
        if (key == "IdleSinceHintMonotonic") return sd_bus_message_append(reply, "t", s.idleSinceHintMonotonic);
        return -EINVAL;
    }

    static constexpr sd_bus_vtable managerTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ListSessions", "", "a(susso)", listSessions, 0),
        SD_BUS_METHOD("TerminateUser", "u", "", terminateUser, 0),
        SD_BUS_VTABLE_END,
    };

    static constexpr sd_bus_vtable sessionTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Id", "s", property, 0, 0),
        SD_BUS_PROPERTY("Name", "s", property, 0, 0),
        SD_BUS_PROPERTY("User", "(uo)", property, 0, 0),
        SD_BUS_PROPERTY("Type", "s", property, 0, 0),
        SD_BUS_PROPERTY("Class", "s", property, 0, 0),
        SD_BUS_PROPERTY("State", "s", property, 0, 0),
        SD_BUS_PROPERTY("Active", "b", property, 0, 0),
        SD_BUS_PROPERTY("LockedHint", "b", property, 0, 0),
        SD_BUS_PROPERTY("IdleHint", "b", property, 0, 0),
        SD_BUS_PROPERTY("IdleSinceHintMonotonic", "t", property, 0, 0),
        SD_BUS_VTABLE_END,
    };

    std::list<LoginSession> sessions_;  // stable addresses: each one is its object's data
    std::vector<std::string> goneIds_;
    mutable std::mutex mutex_;  // guards terminatedUsers_, which the test reads while the bus is served
    std::vector<std::uint32_t> terminatedUsers_;
    FakeBusService bus_;  // last: it stops answering before the sessions go
};

}  // namespace norvale::platform::testing
