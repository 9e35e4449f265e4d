#pragma once
// Test form of the desktop's file manager for a DesktopFileManagerReveal over real programs: its bus
// call (a fake dbus-send) answers only after a few seconds, well within the call's limit, and
// leaves a mark when it does; the fallback (a fake setsid) leaves a mark of its own. A reveal that
// a stop really ended killed the call before it could answer, so a test tells from the marks, not
// from the clock, whether the stop reached the program.

#include <filesystem>
#include <string>

#include "model/file_manager_reveal.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app::testing {

class SlowFileManager {
public:
    // Writes the programs into a folder of their own inside `folder`.
    explicit SlowFileManager(const platform::testing::TemporaryFolder& folder) : folder_(folder / "file-manager") {
        program(folder, "dbus-send", "echo $$ > '" + busPid().string() + ".part'\n"
                             "mv '" + busPid().string() + ".part' '" + busPid().string() + "'\n"
                             "sleep 5\n"
                             "touch '" + (folder_ / "bus-answered").string() + "'\n");
        program(folder, "setsid", "touch '" + (folder_ / "folder-opened").string() + "'\n");
    }

    DesktopFileManagerReveal::Programs programs() const {
        return {.dbusSend = folder_ / "dbus-send", .setsid = folder_ / "setsid", .xdgOpen = "/usr/bin/xdg-open"};
    }

    bool busCallStarted() const { return std::filesystem::exists(busPid()); }
    bool busCallAnswered() const { return std::filesystem::exists(folder_ / "bus-answered"); }
    bool folderOpened() const { return std::filesystem::exists(folder_ / "folder-opened"); }
    // Whether the started bus call's process is gone (killed or ended, and collected).
    bool busCallGone() const {
        const std::string pid = platform::testing::TemporaryFolder::read(busPid());
        return !std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n')));
    }

private:
    std::filesystem::path busPid() const { return folder_ / "bus.pid"; }

    static void program(const platform::testing::TemporaryFolder& folder, const std::string& name,
                        const std::string& body) {
        const auto path = folder.write(std::filesystem::path("file-manager") / name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    std::filesystem::path folder_;
};

}  // namespace norvale::app::testing
