#pragma once
// The workspace of a Linux desktop. A link is opened by `xdg-open` from an argument list, in a
// session of its own (`setsid --wait`), and counts as opened when xdg-open exits with 0 within a few
// seconds; a link nothing handles (xdg-open fails) counts as refused. The settings program is the
// first known desktop's settings program found on PATH, started detached. A file is shown through
// the desktop's file manager.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/background_runner.hpp"
#include "model/file_manager_reveal.hpp"
#include "norvale/platform/program_runner.hpp"
#include "shell/workspace.hpp"

namespace norvale::app {

struct XdgWorkspacePrograms {
    std::filesystem::path setsid = "/usr/bin/setsid";
    // Where xdg-open and the settings programs are looked for; the process's PATH by default.
    std::string searchPath = defaultSearchPath();
    // What shows a file in the file manager.
    DesktopFileManagerPrograms fileManager{};

    static std::string defaultSearchPath();
};

class XdgWorkspace final : public Workspace {
public:
    using Programs = XdgWorkspacePrograms;

    // The settings programs of the common desktops, in the order they are looked for.
    static constexpr std::array<std::string_view, 7> settingsPrograms{
        "gnome-control-center", "systemsettings",    "xfce4-settings-manager", "cinnamon-settings",
        "mate-control-center",  "budgie-control-center", "lxqt-config"};

    // `runner` and `background` must outlive the workspace and every run it starts.
    XdgWorkspace(platform::ProgramRunner& runner, BackgroundRunner& background, Programs programs = {});

    void openUrl(const std::string& url, Opened opened) override;
    void openSettingsApplication() override;
    // Asks the file manager off the UI thread (DesktopFileManagerReveal).
    void revealFile(const std::filesystem::path& item) override;

    // The executable file `name` in the first folder of `searchPath` (colon-separated) that has one.
    static std::optional<std::filesystem::path> findOnPath(std::string_view name, std::string_view searchPath);

private:
    platform::ProgramRunner& runner_;
    BackgroundRunner& background_;
    Programs programs_;
};

}  // namespace norvale::app
