#include "web_filter/lumisk_daily_status.hpp"

#include <system_error>

#include "web_filter/lumisk_supervised_browsers.hpp"

namespace norvale::daemon::LumiskDailyStatus {
namespace {

enum class Presence { present, absent, unknown };

// Whether `path` is a regular file (links followed), with an execute bit when `executable`.
Presence presence(const std::filesystem::path& path, bool executable) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return Presence::absent;
    if (error) return Presence::unknown;
    if (status.type() != std::filesystem::file_type::regular) return Presence::absent;
    if (!executable) return Presence::present;
    using std::filesystem::perms;
    const perms anyExecute = perms::owner_exec | perms::group_exec | perms::others_exec;
    return (status.permissions() & anyExecute) != perms::none ? Presence::present : Presence::absent;
}

}  // namespace

std::vector<std::filesystem::path> applicationsFolders() {
    return {"/usr/share/applications", "/usr/local/share/applications"};
}

InstallPlaces installPlaces(std::string_view browser) {
    if (browser == "chrome") {
        return {.executables = {"/opt/google/chrome/chrome", "/usr/lib/chromium/chromium"},
                .desktopEntries = {"google-chrome.desktop", "chromium.desktop"}};
    }
    if (browser == "brave") {
        return {.executables = {"/opt/brave.com/brave/brave"}, .desktopEntries = {"brave-browser.desktop"}};
    }
    return {};
}

std::string installed(const InstallPlaces& places, const std::vector<std::filesystem::path>& applications) {
    bool unknown = false;
    const auto look = [&unknown](const std::filesystem::path& path, bool executable) {
        const Presence found = presence(path, executable);
        if (found == Presence::unknown) unknown = true;
        return found == Presence::present;
    };
    for (const auto& executable : places.executables) {
        if (look(executable, true)) return "1";
    }
    for (const auto& folder : applications) {
        for (const auto& entry : places.desktopEntries) {
            if (look(folder / entry, false)) return "1";
        }
    }
    return unknown ? "q" : "0";
}

std::string browserInstalled(std::string_view browser) {
    for (const SupervisedBrowser& row : LumiskSupervisedBrowsers::table()) {
        if (row.name == browser) return installed(installPlaces(browser), applicationsFolders());
    }
    return "0";
}

}  // namespace norvale::daemon::LumiskDailyStatus
