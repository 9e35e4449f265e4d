#include "model/desktop_session_logout.hpp"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace norvale::app {
namespace {

// The text an sd-login call allocated, freed here; none when the call failed.
template <class Call>
std::optional<std::string> askSdLogin(Call call) {
    char* text = nullptr;
    const int result = call(&text);
    if (result < 0 || text == nullptr) {
        std::free(text);
        return std::nullopt;
    }
    std::string value(text);
    std::free(text);
    return value;
}

// A session id is letters and digits ("2", "c1"); anything else could read as an option of the tool.
bool isPlainId(const std::string& id) {
    return !id.empty() && std::ranges::all_of(id, [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

std::optional<std::string> currentLoginSessionId() {
    auto id = askSdLogin([](char** text) { return ::sd_pid_get_session(0, text); });
    if (!id) id = askSdLogin([](char** text) { return ::sd_uid_get_display(::getuid(), text); });
    if (!id || !isPlainId(*id)) return std::nullopt;
    return id;
}

LoginctlSessionLogout::LoginctlSessionLogout(Settings settings, std::shared_ptr<platform::ProgramRunner> runner)
    : settings_(std::move(settings)), runner_(std::move(runner)) {}

void LoginctlSessionLogout::logOut() {
    const auto id = settings_.sessionId();
    if (!id || !isPlainId(*id)) return;
    (void)runner_->run(settings_.tool, {"terminate-session", *id}, settings_.limit);
}

}  // namespace norvale::app
