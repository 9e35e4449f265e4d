#include "norvale/platform/logind_session_reader.hpp"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cstdlib>
#include <memory>

#include "logind_names.hpp"
#include "sd_bus_client.hpp"

namespace norvale::platform {
namespace {

using sdbus::Message;

// Reads one "{sv}" entry of a GetAll answer into `session`; properties it does not need are
// skipped. False when the answer is malformed.
bool readProperty(sd_bus_message* reply, LoginSession& session) {
    const char* name = nullptr;
    if (sd_bus_message_read(reply, "s", &name) < 0) return false;
    const std::string_view key(name);
    auto text = [&](std::string& out) {
        const char* value = nullptr;
        if (sd_bus_message_read(reply, "v", "s", &value) < 0) return false;
        out = value;
        return true;
    };
    auto flag = [&](bool& out) {
        int value = 0;
        if (sd_bus_message_read(reply, "v", "b", &value) < 0) return false;
        out = value != 0;
        return true;
    };
    if (key == "Type") return text(session.type);
    if (key == "Class") return text(session.sessionClass);
    if (key == "State") return text(session.state);
    if (key == "Active") return flag(session.active);
    if (key == "LockedHint") return flag(session.lockedHint);
    if (key == "IdleHint") return flag(session.idleHint);
    if (key == "IdleSinceHintMonotonic") {
        std::uint64_t value = 0;
        if (sd_bus_message_read(reply, "v", "t", &value) < 0) return false;
        session.idleSinceHintMonotonic = value;
        return true;
    }
    return sd_bus_message_skip(reply, "v") >= 0;
}

enum class PropertyRead { read, gone, failed };

PropertyRead readSessionProperties(sd_bus* bus, const std::string& path, LoginSession& session) {
    sdbus::Error error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, logind::service, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                           error.get(), &raw, "s", logind::sessionInterface) < 0) {
        // The session ended after it was listed.
        return error.is(SD_BUS_ERROR_UNKNOWN_OBJECT) ? PropertyRead::gone : PropertyRead::failed;
    }
    Message reply(raw);
    if (sd_bus_message_enter_container(raw, 'a', "{sv}") < 0) return PropertyRead::failed;
    for (;;) {
        const int entered = sd_bus_message_enter_container(raw, 'e', "sv");
        if (entered < 0) return PropertyRead::failed;
        if (entered == 0) break;
        if (!readProperty(raw, session) || sd_bus_message_exit_container(raw) < 0) return PropertyRead::failed;
    }
    return sd_bus_message_exit_container(raw) < 0 ? PropertyRead::failed : PropertyRead::read;
}

// ListSessions, then the properties of each listed session, over `bus`. `noManager` tells that the
// bus itself answered that nobody serves the login manager: the connection is sound then.
std::optional<std::vector<LoginSession>> readSessions(sd_bus* bus, bool& noManager) {
    sdbus::Error error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, logind::service, logind::managerPath, logind::managerInterface, "ListSessions",
                           error.get(), &raw, "") < 0) {
        noManager = error.is(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.is(SD_BUS_ERROR_NAME_HAS_NO_OWNER);
        return std::nullopt;
    }
    Message reply(raw);

    struct Listed {
        LoginSession session;
        std::string path;
    };
    std::vector<Listed> listed;
    if (sd_bus_message_enter_container(raw, 'a', "(susso)") < 0) return std::nullopt;
    for (;;) {
        const char* id = nullptr;
        std::uint32_t uid = 0;
        const char* user = nullptr;
        const char* seat = nullptr;
        const char* path = nullptr;
        const int got = sd_bus_message_read(raw, "(susso)", &id, &uid, &user, &seat, &path);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        listed.push_back({LoginSession{.id = id, .uid = uid, .userName = user, .seat = seat}, path});
    }
    if (sd_bus_message_exit_container(raw) < 0) return std::nullopt;

    std::vector<LoginSession> out;
    for (auto& entry : listed) {
        switch (readSessionProperties(bus, entry.path, entry.session)) {
            case PropertyRead::read: out.push_back(std::move(entry.session)); break;
            case PropertyRead::gone: break;
            case PropertyRead::failed: return std::nullopt;
        }
    }
    return out;
}

}  // namespace

void LogindSessionReader::BusClose::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }

LogindSessionReader::LogindSessionReader(std::string busAddress, std::chrono::milliseconds callTimeout)
    : busAddress_(std::move(busAddress)), callTimeout_(callTimeout) {}

std::optional<std::vector<LoginSession>> LogindSessionReader::sessions() const {
    const std::lock_guard lock(busMutex_);
    // A connection kept from an earlier call may have been closed by the bus meanwhile (a restart);
    // that is only found out by using it, so such a call is made once more on a new connection.
    const bool reused = bus_ != nullptr;
    for (int attempt = 0; attempt < (reused ? 2 : 1); ++attempt) {
        if (!bus_) bus_.reset(sdbus::connect(busAddress_, callTimeout_).release());
        if (!bus_) return std::nullopt;
        bool noManager = false;
        auto read = readSessions(bus_.get(), noManager);
        if (read || noManager) return read;
        // After any other failure the connection may hold a late answer or be broken: never reuse it.
        const bool closed = sd_bus_is_open(bus_.get()) <= 0;
        bus_.reset();
        if (!closed) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> LogindSessionReader::activeSeatUserFromRecords(std::string_view seat) const {
    const std::string name(seat);
    char* session = nullptr;
    uid_t uid = 0;
    const int found = sd_seat_get_active(name.c_str(), &session, &uid);
    std::free(session);
    if (found < 0) return std::nullopt;
    return static_cast<std::uint32_t>(uid);
}

}  // namespace norvale::platform
